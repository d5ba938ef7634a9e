/*
 * Answers questions about the running system: which processes exist, how much disk space is left,
 * which volume a path is on and where the user's Programs and Desktop folders lie. These queries
 * keep no state between calls, and a few Windows error codes that are really answers become values
 * instead of failures. The COM functions share a counter for each thread: a successful
 * com_initialize_apartment raises it, and com_uninitialize lowers it on the same thread.
 */
#include "platform/system_info.h"

#include "platform/win32/win32_support.h"
#include "platform/win32/com_support.h"

#include <shlobj.h>
#include <tlhelp32.h>


namespace vorpa::platform {
namespace {

thread_local int t_com_initialisations = 0;

std::optional<fs::path> process_image(DWORD pid) {
    win32::UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    std::wstring buffer(32768, L'\0');
    // The length goes in as the buffer's capacity and comes back as the characters written without
    // the terminator, so the resize below cuts the path to its end.
    DWORD length = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) return std::nullopt;
    buffer.resize(length);
    return fs::path(buffer);
}

}  // namespace

OsResult<bool> process_running(std::uint32_t pid) {
    win32::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    if (!process) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_PARAMETER) return false;  // no process of that id
        if (error == ERROR_ACCESS_DENIED) return true;       // another user's or a protected one
        return fail(win32::error_of(error));
    }
    // An ended process stays open while any handle holds it; it is signalled then.
    const DWORD waited = WaitForSingleObject(process.get(), 0);
    if (waited == WAIT_FAILED) return fail(win32::last_error());
    // The wait of zero milliseconds only reads the state: WAIT_TIMEOUT means that the process
    // still runs and gives true.
    return waited != WAIT_OBJECT_0;
}

OsResult<std::vector<ProcessImage>> list_process_images() {
    win32::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return fail(win32::last_error());
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::vector<ProcessImage> list;
    if (!Process32FirstW(snapshot.get(), &entry)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) return list;
        return fail(win32::last_error());
    }
    do {
        ProcessImage image;
        image.pid = entry.th32ProcessID;
        image.exe_name = win32::narrow(entry.szExeFile);
        // Processes that cannot be opened (another user's, a protected one) keep no path.
        image.image_path = process_image(entry.th32ProcessID);
        list.push_back(std::move(image));
    } while (Process32NextW(snapshot.get(), &entry));
    // Process32NextW returns false both at the end and on an error; only the last error tells a
    // full list from one cut short.
    if (GetLastError() != ERROR_NO_MORE_FILES) return fail(win32::last_error());
    return list;
}

OsResult<std::uint64_t> available_disk_bytes(const fs::path& dir) {
    ULARGE_INTEGER available{};
    // The bytes available to this user: quotas are respected.
    if (!GetDiskFreeSpaceExW(win32::path_arg(dir).c_str(), &available, nullptr, nullptr)) return fail(win32::last_error());
    return static_cast<std::uint64_t>(available.QuadPart);
}

std::optional<std::string> volume_name(const fs::path& dir) {
    std::wstring mount(32768, L'\0');
    if (!GetVolumePathNameW(win32::path_arg(dir).c_str(), mount.data(), static_cast<DWORD>(mount.size()))) return std::nullopt;
    mount.resize(wcslen(mount.c_str()));
    wchar_t guid[64] = {};
    if (GetVolumeNameForVolumeMountPointW(mount.c_str(), guid, 64)) return win32::narrow(guid);
    return win32::narrow(mount);  // a volume without a GUID path (a network share): its mount point
}

OsResult<fs::path> known_folder_location(KnownFolder folder) {
    const KNOWNFOLDERID& id = folder == KnownFolder::Programs ? FOLDERID_Programs : FOLDERID_Desktop;
    PWSTR path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(id, 0, nullptr, &path);
    if (FAILED(hr)) {
        // The shell wants this release after a failure too; a null pointer is ignored.
        CoTaskMemFree(path);
        return fail(win32::error_of_hresult(hr));
    }
    fs::path result(path);
    CoTaskMemFree(path);
    return result;
}

OsResult<bool> com_initialize_apartment() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The thread already has the other apartment model and this call added no reference, so it
    // must not be counted or balanced.
    if (hr == RPC_E_CHANGED_MODE) return false;
    if (FAILED(hr)) return fail(win32::error_of_hresult(hr));
    // S_FALSE, for a thread that was already initialised, is counted too, since it also needs its
    // own CoUninitialize.
    ++t_com_initialisations;
    return true;
}

void com_uninitialize() {
    // With nothing counted, a call does nothing, so it cannot take away a reference that other
    // code on the thread holds.
    if (t_com_initialisations > 0) {
        --t_com_initialisations;
        CoUninitialize();
    }
}

int com_initialisations_on_this_thread() { return t_com_initialisations; }

}  // namespace vorpa::platform
