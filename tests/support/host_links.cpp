/*
 * Makes and removes symbolic links of the host system when the tests run under Wine, by starting
 * the host's ln and rm; elsewhere it relies on make_symlink and std::filesystem. Under Wine, links
 * are recorded with their host names in g_links, guarded by a mutex, and both removal functions
 * work from that record. The host programs cannot be waited for, so the code polls the file system
 * until the result shows or time runs out.
 */
#include "support/host_links.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/win32_support.h"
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
    // Looked up at run time because only Wine exports this function; without it the result is an
    // empty string, which callers treat as failure.
    auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) return {};
    char* name = to_unix(fs::absolute(path).c_str());
    if (!name) return {};
    std::string text(name);
    // The returned name belongs to the caller and comes from the process heap, so it is freed
    // there after the copy.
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

std::wstring quoted(const std::string& utf8) { return L"\"" + platform::win32::wide(utf8) + L"\""; }

// The attributes are those of the link itself, so its target need not exist.
bool shows_as_link(const fs::path& link) {
    DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether the directory lists the name (a link that leads nowhere reads as missing otherwise).
bool listed(const fs::path& path) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(path.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    return true;
}

// Runs a host program; Wine gives no handle that waits for it.
bool run_host(const char* program, const std::wstring& arguments) {
    const std::wstring path = dos_name(program);
    if (path.empty()) return false;
    // CreateProcessW may write into its command line, so it gets a modifiable copy. The text
    // starts with the program's own name, as argv[0].
    std::wstring command = arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        return false;
    if (started.hProcess) CloseHandle(started.hProcess);
    if (started.hThread) CloseHandle(started.hThread);
    return true;
}

template <class Done>
bool wait_until(Done done) {
    // 500 rounds of 10 ms give up after about five seconds, plus the time done() takes.
    for (int i = 0; i < 500; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::mutex g_links_mutex;
std::vector<std::pair<fs::path, std::string>> g_links;  // the link, and its host name

}  // namespace
#endif

bool make_host_symlink(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
    if (!running_under_wine()) return make_symlink(target, link);
    const std::string unix_target = unix_name(target);
    const std::string unix_link = unix_name(link);
    if (unix_target.empty() || unix_link.empty()) return false;
    if (!run_host("/bin/ln", L"ln -s -- " + quoted(unix_target) + L" " + quoted(unix_link))) return false;
    {
        // Removed at the end whether or not Wine shows it as a link.
        std::lock_guard lock(g_links_mutex);
        g_links.emplace_back(fs::absolute(link), unix_link);
    }
    // False can also mean that the link exists on the host but has not shown up as one in time;
    // its record remains for a later removal.
    return wait_until([&] { return shows_as_link(link); });
#else
    return make_symlink(target, link);
#endif
}

bool remove_host_symlink(const fs::path& link) {
#ifdef _WIN32
    if (running_under_wine()) {
        std::string unix_link;
        {
            std::lock_guard lock(g_links_mutex);
            auto made = std::find_if(g_links.begin(), g_links.end(),
                                     [&](const auto& entry) { return entry.first == fs::absolute(link); });
            if (made == g_links.end()) return false;
            unix_link = made->second;
            // The record goes before rm runs, so a second call for the same link returns false
            // whatever the first one achieved.
            g_links.erase(made);
        }
        // Starting rm says nothing about its success, so the result is the name's disappearance
        // from the directory.
        return run_host("/bin/rm", L"rm -f -- " + quoted(std::as_const(unix_link))) && wait_until([&] { return !listed(link); });
    }
#endif
    std::error_code ec;
    fs::remove(link, ec);
    // A link that was already absent counts as removed. symlink_status does not follow links, so a
    // dangling one still counts as present.
    return !ec && !fs::exists(fs::symlink_status(link, ec));
}

void remove_host_symlinks_below(const fs::path& dir) {
#ifdef _WIN32
    std::vector<std::pair<fs::path, std::string>> below;
    {
        std::lock_guard lock(g_links_mutex);
        // The closing backslash limits the match to whole names: for C:\a it takes C:\a\link but
        // not C:\ab\link.
        const std::wstring prefix = fs::absolute(dir).wstring() + L"\\";
        std::erase_if(g_links, [&](const auto& entry) {
            if (!entry.first.wstring().starts_with(prefix)) return false;
            // Entries are moved out under the lock, so the slow removals below run without holding
            // it.
            below.push_back(entry);
            return true;
        });
    }
    for (const auto& [link, unix_link] : below) {
        if (!listed(link)) continue;
        if (run_host("/bin/rm", L"rm -f -- " + quoted(unix_link))) wait_until([&] { return !listed(link); });
    }
#else
    (void)dir;
#endif
}

}  // namespace vorpa::test
