/*
 * Starts and ends child processes with CreateProcessW, with handles as the pipe ends. The parent
 * creates two pipes, writes the child's handle values into a new environment block and names just
 * those handles as inheritable, so the same numbers are valid in the child. It then closes its
 * copies of the child's ends and keeps the others with the process handle. Waiting releases the
 * child first, then reads its exit code through that handle.
 */
#include "support/child_process.h"

#ifdef _WIN32  // child_process.cpp elsewhere
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/utf16.h"
#include "support/child_process_ends.h"

namespace vorpa::test {
namespace {

// wchar_t is 16 bits wide on Windows, so each UTF-16 unit is copied unchanged, surrogate pairs
// included.
std::wstring wide(std::string_view text) {
    std::u16string units = utf8_to_utf16(text);
    return std::wstring(units.begin(), units.end());
}

std::wstring quoted(const std::wstring& argument) {
    // Arguments here never end in a backslash or hold quotes: plain quoting is enough.
    return L"\"" + argument + L"\"";
}

}  // namespace

namespace child_ends {

void close(std::intptr_t& end) {
    if (end != -1) CloseHandle(reinterpret_cast<HANDLE>(end));
    end = -1;
}

bool read_byte(std::intptr_t end, char& byte) {
    DWORD n = 0;
    // Once the other side has closed its last write handle, ReadFile fails with a broken pipe, and
    // that is the end of file seen here.
    return ReadFile(reinterpret_cast<HANDLE>(end), &byte, 1, &n, nullptr) && n == 1;
}

void write(std::intptr_t end, std::string_view text) {
    DWORD written = 0;
    WriteFile(reinterpret_cast<HANDLE>(end), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::intptr_t from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? static_cast<std::intptr_t>(std::strtoll(value, nullptr, 10)) : -1;
}

}  // namespace child_ends

ChildProcess ChildProcess::start_self(const std::string& test_name,
                                      const std::vector<std::pair<std::string, std::string>>& env) {
    wchar_t path[32768];
    DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    // A path that does not fit is cut and the buffer size returned, so a length of 32768 means a
    // truncated path.
    if (length == 0 || length >= 32768) throw std::runtime_error("GetModuleFileNameW failed");
    std::u16string units(path, path + length);
    return start_program(utf16_to_utf8_lossy(units), test_name, env);
}

ChildProcess ChildProcess::start_program(const std::string& exe, const std::string& test_name,
                                         const std::vector<std::pair<std::string, std::string>>& env) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE ready_read = nullptr, ready_write = nullptr, release_read = nullptr, release_write = nullptr;
    if (!CreatePipe(&ready_read, &ready_write, &inherit, 0) || !CreatePipe(&release_read, &release_write, &inherit, 0))
        throw std::runtime_error("CreatePipe failed");
    // Only the child's ends are inherited, and only by this child (the handle list below).
    SetHandleInformation(ready_read, HANDLE_FLAG_INHERIT, 0);
    // If the child held a write handle to its own release pipe, closing the parent's would never
    // end its read.
    SetHandleInformation(release_write, HANDLE_FLAG_INHERIT, 0);

    // An environment block is a run of NAME=value strings, each ended by a null, with one more
    // null after the last: "A=1\0B=2\0\0".
    std::wstring block;
    if (wchar_t* current = GetEnvironmentStringsW()) {
        // The step of wcslen + 1 passes the string and its null; an empty string marks the end of
        // the block.
        for (const wchar_t* e = current; *e; e += wcslen(e) + 1) block.append(e).push_back(L'\0');
        FreeEnvironmentStringsW(current);
    }
    auto add = [&block](const std::string& name, const std::string& value) {
        block.append(wide(name + "=" + value)).push_back(L'\0');
    };
    add("VORPA_TEST_CHILD", "1");
    add("VORPA_TEST_READY_FD", std::to_string(reinterpret_cast<std::intptr_t>(ready_write)));
    add("VORPA_TEST_RELEASE_FD", std::to_string(reinterpret_cast<std::intptr_t>(release_read)));
    for (const auto& [name, value] : env) add(name, value);
    block.push_back(L'\0');

    HANDLE handles[2] = {ready_write, release_read};
    SIZE_T size = 0;
    // This first call is expected to fail: it only reports the number of bytes the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attribute_buffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr, nullptr))
        throw std::runtime_error("the handle list cannot be set");
    STARTUPINFOEXW startup{};
    // The size of the extended structure, together with EXTENDED_STARTUPINFO_PRESENT, makes
    // CreateProcessW read the attribute list.
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    // Kept in a string of its own because CreateProcessW may write into the command line buffer.
    std::wstring command = quoted(wide(exe)) + L" " + quoted(wide("--gtest_filter=" + test_name));
    PROCESS_INFORMATION info{};
    const std::wstring program = wide(exe);
    BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(), nullptr,
                                  &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attributes);
    // The parent must drop the child's ends: with ready_write still open here, wait_ready() would
    // hang when the child ends without writing its line.
    CloseHandle(ready_write);
    CloseHandle(release_read);
    if (!started) {
        CloseHandle(ready_read);
        CloseHandle(release_write);
        throw std::runtime_error("CreateProcessW failed for " + exe);
    }
    CloseHandle(info.hThread);
    ChildProcess child;
    child.pid_ = info.dwProcessId;
    // The open handle keeps the exit code readable and the process id from being reused until
    // wait() closes it.
    child.process_ = reinterpret_cast<std::intptr_t>(info.hProcess);
    child.ready_fd_ = reinterpret_cast<std::intptr_t>(ready_read);
    child.release_fd_ = reinterpret_cast<std::intptr_t>(release_write);
    return child;
}

int ChildProcess::wait() {
    release();
    if (pid_ <= 0) return -1;
    HANDLE process = reinterpret_cast<HANDLE>(process_);
    WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    // Marks the child as collected, so a second call returns -1 and the destructor does not wait
    // again.
    pid_ = -1;
    child_ends::close(process_);
    return static_cast<int>(code);
}

bool end_process_by_id(std::int64_t pid) {
    if (pid <= 0) return false;
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    const bool ended = TerminateProcess(process, 1) != 0;
    CloseHandle(process);
    return ended;
}

}  // namespace vorpa::test
#endif
