#include "support/host_links.h"

#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "support/links.h"
#include "support/wine_skips.h"

namespace vorpa::test {

namespace fs = std::filesystem;

#ifdef _WIN32
namespace {

// Wine's own conversions between Windows paths and the host's (kernel32 exports them under Wine).
std::string unix_name(const fs::path& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return {};
    char* name = to_unix(fs::absolute(path).c_str());
    if (!name) return {};
    std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

std::wstring dos_name(const char* unix_path) {
    using ToDos = WCHAR*(CDECL*)(const char*);
    auto to_dos = reinterpret_cast<ToDos>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!to_dos) return {};
    WCHAR* name = to_dos(unix_path);
    if (!name) return {};
    std::wstring text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

std::wstring quoted(const std::string& utf8) {
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return L"\"" + wide + L"\"";
}

bool shows_as_link(const fs::path& link) {
    DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace
#endif

bool make_host_symlink(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    if (!running_under_wine()) return make_symlink(target, link);
    const std::string unix_target = unix_name(target);
    const std::string unix_link = unix_name(link);
    const std::wstring ln = dos_name("/bin/ln");
    if (unix_target.empty() || unix_link.empty() || ln.empty()) return false;
    std::wstring command = L"ln -s -- " + quoted(unix_target) + L" " + quoted(unix_link);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(ln.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    // Wine gives no handle that waits for a host program: look for the link instead.
    if (started.hProcess) CloseHandle(started.hProcess);
    if (started.hThread) CloseHandle(started.hThread);
    for (int i = 0; i < 500; ++i) {
        if (shows_as_link(link)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
#else
    return make_symlink(target, link);
#endif
}

}  // namespace vorpa::test
