/*
 * Starts programs and tracks them through a process handle. start_process has create_process build
 * the command line, environment and list of inherited handles, then gives the resulting handle to
 * a Process, which can be polled for the exit code and closes the handle at the end.
 * start_installer first derives the program's name from an open file and may route the start
 * through a runner set by set_test_installer_runner, which is shared state guarded by a mutex.
 */
#include "platform/process.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/unicode_case.h"
#include "platform/win32/final_path.h"
#include "platform/win32/win32_support.h"

namespace vorpa::platform {
namespace {

std::mutex g_runner_mutex;
std::filesystem::path g_test_runner;

// One argument as CommandLineToArgvW and the C runtime read it back: quoted when it holds
// blanks or quotes (or is empty), backslashes doubled only before a quote.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line.push_back(L' ');
    // An empty argument needs its quotes, or it would vanish from the child's argument list.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line.push_back(L'"');
    // Backslashes are held back until the next character shows whether they must be doubled.
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Doubles the pending backslashes and adds one for the quote itself: a\"b has one pending,
        // so three are written and the result is "a\\\"b".
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// The caller's environment with the added variable set (names compare ignoring case).
std::wstring child_environment(const ProcessOptions& options) {
    std::wstring block;
    // Upper-cased once here, to be compared with each upper-cased name of the block below.
    std::string added_name = options.added_variable ? unicode_upper(options.added_variable->first) : std::string();
    if (wchar_t* current = GetEnvironmentStringsW()) {
        // The block is a run of terminated strings that ends with an empty one.
        for (const wchar_t* e = current; *e; e += wcslen(e) + 1) {
            std::wstring_view entry(e);
            if (options.added_variable) {
                // "=C:=C:\..." entries keep their leading "=" as part of the name.
                std::size_t eq = entry.find(L'=', 1);
                if (eq != std::wstring_view::npos && unicode_upper(win32::narrow(entry.substr(0, eq))) == added_name) continue;
            }
            block.append(entry).push_back(L'\0');
        }
        FreeEnvironmentStringsW(current);
    }
    // The old entry of that name was skipped above, so the child sees just the new value.
    if (options.added_variable)
        block.append(win32::wide(options.added_variable->first + "=" + options.added_variable->second)).push_back(L'\0');
    // The second terminator in a row marks the end of the block.
    block.push_back(L'\0');
    return block;
}

// Starts the program; the child inherits the standard handles of this process and nothing else
// (an explicit handle list), so no lock or file of the installer stays open in it.
OsResult<PROCESS_INFORMATION> create_process(const std::filesystem::path& program, const ProcessOptions& options) {
    const std::wstring application = win32::path_arg(program);
    std::wstring command_line;
    // The program's name comes first, as the child expects it in argument zero.
    append_argument(command_line, program.native());
    for (const std::string& argument : options.arguments) append_argument(command_line, win32::wide(argument));
    std::wstring environment = child_environment(options);
    std::wstring directory = options.working_directory ? win32::path_arg(*options.working_directory) : std::wstring();

    std::vector<HANDLE> inherited;
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    HANDLE standard[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    for (HANDLE h : standard) {
        if (!h || h == INVALID_HANDLE_VALUE) continue;
        // Output and error are often the same handle, and a handle list with duplicates makes the
        // start fail.
        if (std::find(inherited.begin(), inherited.end(), h) != inherited.end()) continue;
        // Only an inheritable handle may stand in the list.
        if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) continue;
        inherited.push_back(h);
    }
    std::vector<char> attribute_buffer;
    if (!inherited.empty()) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = standard[0];
        startup.StartupInfo.hStdOutput = standard[1];
        startup.StartupInfo.hStdError = standard[2];
        SIZE_T size = 0;
        // This first call fails by design and only reports the size that the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attribute_buffer.resize(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
        if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) return fail(win32::last_error());
        // The list keeps a pointer to the handles rather than a copy, so the vector must stay
        // alive and unchanged until the list is deleted.
        if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                       inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            OsError error = win32::last_error();
            DeleteProcThreadAttributeList(startup.lpAttributeList);
            return fail(error);
        }
    }
    PROCESS_INFORMATION info{};
    // Handles are inherited only when the list limits which ones; without standard handles nothing
    // is inherited. The command line is passed as a writable buffer because CreateProcessW may
    // modify it.
    BOOL started = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                                  CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                                  directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info);
    // Taken before the cleanup below, which could replace the last error.
    OsError error = started ? OsError{} : win32::last_error();
    if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) return fail(error);
    CloseHandle(info.hThread);
    // The process handle inside now belongs to the caller, who must close it.
    return info;
}

}  // namespace

Process::Process(Process&& other) noexcept
    : id_(other.id_), exit_code_(other.exit_code_), exit_code_pipe_(other.exit_code_pipe_), handle_(other.handle_) {
    // The source gives up the handle, so its destructor does not close it a second time.
    other.id_ = 0;
    other.exit_code_.reset();
    other.handle_ = nullptr;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed first, or it would leak when overwritten.
        close();
        id_ = other.id_;
        exit_code_ = other.exit_code_;
        handle_ = other.handle_;
        other.id_ = 0;
        other.exit_code_.reset();
        other.handle_ = nullptr;
    }
    return *this;
}

Process::~Process() { close(); }

// Never blocks: an empty optional means still running, a value is the exit code, and an error
// means no handle or a failed call.
OsResult<std::optional<std::uint32_t>> Process::try_wait() {
    if (!handle_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    // Once read, the code is kept and later calls skip the system.
    if (exit_code_) return exit_code_;
    // The wait decides whether the process has ended. GetExitCodeProcess alone cannot, since its
    // "still active" value, 259, may also be a real exit code.
    DWORD state = WaitForSingleObject(handle_, 0);
    if (state == WAIT_TIMEOUT) return std::optional<std::uint32_t>{};
    if (state != WAIT_OBJECT_0) return fail(win32::last_error());
    DWORD code = 0;
    if (!GetExitCodeProcess(handle_, &code)) return fail(win32::last_error());
    exit_code_ = code;
    return exit_code_;
}

void Process::close() {
    // The process runs on by itself; only our handle goes.
    if (handle_) CloseHandle(handle_);
    handle_ = nullptr;
    id_ = 0;
    exit_code_.reset();
}

OsResult<Process> start_process(const std::filesystem::path& program, const ProcessOptions& options) {
    VORPA_ASSIGN_OR_RETURN(PROCESS_INFORMATION info, create_process(program, options));
    Process process(info.dwProcessId);
    // From here the Process owns the handle and closes it when destroyed.
    process.handle_ = info.hProcess;
    return process;
}

OsResult<Process> start_installer(const File& installer, const ProcessOptions& options) {
    if (!installer.is_open()) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    // Windows starts a program by name only: the name of the very file behind the handle, which
    // stays open (sharing no writes) until the start is done, so it is the file that was checked.
    DWORD error = 0;
    auto final_name = win32::final_path_of_handle(installer.native_handle(), error);
    if (!final_name) return fail(win32::error_of(error));
    const std::filesystem::path by_handle = std::move(*final_name);
    std::filesystem::path runner;
    {
        // Copied under the lock, so the start itself runs without holding it.
        std::lock_guard lock(g_runner_mutex);
        runner = g_test_runner;
    }
    if (runner.empty()) return start_process(by_handle, options);
    ProcessOptions through_runner = options;
    // The installer's name goes in front of its own arguments: {"/S"} becomes {installer, "/S"},
    // and the runner is started instead.
    through_runner.arguments.insert(through_runner.arguments.begin(), win32::narrow(by_handle.native()));
    return start_process(runner, through_runner);
}

void set_test_installer_runner(const std::filesystem::path& runner) {
    std::lock_guard lock(g_runner_mutex);
    g_test_runner = runner;
}

}  // namespace vorpa::platform
