/*
 * Answers questions about paths on disk and removes directory trees. The queries open the object
 * for metadata and ask the system through that handle, following links or not as each needs, while
 * remove_directory_all works by name and treats a link as an entry of its own. Failures come back
 * as OsError values, except that a missing path is an ordinary answer for entry_type_following and
 * a success for remove_directory_all.
 */
#include "platform/path_checks.h"

#include <string>
#include <vector>

#include "platform/win32/final_path.h"
#include "platform/win32/win32_support.h"

namespace vorpa::platform {

OsResult<fs::path> canonical_path(const fs::path& path) {
    DWORD error = 0;
    auto canonical = win32::final_path(path, error);
    if (!canonical) return fail(win32::error_of(error));
    return std::move(*canonical);
}

OsResult<EntryType> entry_type_following(const fs::path& path) {
    DWORD error = 0;
    win32::UniqueHandle handle = win32::open_for_metadata(path, true, error);
    if (!handle) {
        // A dangling link is as missing as nothing at all.
        if (win32::is_missing_error(error)) return EntryType::Missing;
        return fail(win32::error_of(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return fail(win32::last_error());
    // Directory is tested before device, so an entry with both attributes counts as a directory.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryType::Other;
    return EntryType::File;
}

// Compares the last count components of the path with those of the object's own name, from the end
// backwards. For "C:\PROGRA~1\App" found as "C:\Program Files\App", a count of 1 gives true and a
// count of 2 gives false. The open does not follow a link, so a link is compared under its own
// name.
OsResult<bool> names_itself(const fs::path& path, std::size_t count) {
    DWORD error = 0;
    win32::UniqueHandle handle = win32::open_for_metadata(path, false, error);
    if (!handle) return fail(win32::error_of(error));
    // The handle's own path is given in long names, whatever name opened it.
    auto own = win32::final_path_of_handle(handle.get(), error);
    if (!own) return fail(win32::error_of(error));
    // Empty names are dropped: a trailing separator yields one, which would shift the comparison
    // from the end by one place.
    auto components = [](const fs::path& p) {
        std::vector<std::wstring> names;
        for (const fs::path& name : p)
            if (!name.empty()) names.push_back(name.native());
        return names;
    };
    const std::vector<std::wstring> asked = components(path);
    const std::vector<std::wstring> found = components(*own);
    // Also keeps the subtractions in the loop from running below zero.
    if (asked.size() < count || found.size() < count) return false;
    for (std::size_t i = 1; i <= count; ++i) {
        const std::wstring& a = asked[asked.size() - i];
        const std::wstring& f = found[found.size() - i];
        // Letter case aside, as the system itself compares names.
        if (CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), f.c_str(), static_cast<int>(f.size()), TRUE) !=
            CSTR_EQUAL)
            return false;
    }
    return true;
}

// Removes depth first, since RemoveDirectoryW takes only an empty directory. It stops at the first
// failure, and what was removed before that stays removed.
OsResult<void> remove_directory_all(const fs::path& path) {
    const std::wstring dir = win32::path_arg(path);
    DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (win32::is_missing_error(GetLastError())) return {};
        return fail(win32::last_error());
    }
    // A link is removed as the link, never entered.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A link to a directory is itself a directory entry, which DeleteFileW refuses.
        BOOL removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(dir.c_str()) : DeleteFileW(dir.c_str());
        if (!removed) return fail(win32::last_error());
        return {};
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // DeleteFileW refuses a read-only file. The result is not checked here, as a failure shows
        // in the delete that follows.
        if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(dir.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
        if (!DeleteFileW(dir.c_str())) return fail(win32::last_error());
        return {};
    }
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileExW(win32::path_arg(path / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find != INVALID_HANDLE_VALUE) {
        OsResult<void> result;
        do {
            std::wstring_view name(found.cFileName);
            if (name == L"." || name == L"..") continue;
            // The child is handled by this same function, so files, links and directories each
            // take their own branch above.
            result = remove_directory_all(path / std::wstring(name));
        } while (result && FindNextFileW(find, &found));
        // Closed before the directory is removed: an open search handle would keep it in use.
        FindClose(find);
        if (!result) return result;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(dir.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!RemoveDirectoryW(dir.c_str())) return fail(win32::last_error());
    return {};
}

}  // namespace vorpa::platform
