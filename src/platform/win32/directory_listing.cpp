/*
 * Describes file system entries from what the directory records about them, either one path at a
 * time or a whole directory. Both ways classify the attributes through type_of, so a link is
 * reported as a link whatever it points to. A missing path is an ordinary result for
 * entry_metadata, while a listing that fails midway returns the error and drops the entries
 * gathered so far.
 */
#include "platform/directory_listing.h"

#include "platform/win32/win32_support.h"

namespace vorpa::platform {
namespace {

EntryType type_of(DWORD attributes) {
    // Tested first because a link to a directory carries the directory attribute too and would
    // otherwise pass for a real directory.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::Other;
    return EntryType::File;
}

class FindHandle {
public:
    explicit FindHandle(HANDLE h) : h_(h) {}
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    ~FindHandle() {
        // A failed search leaves INVALID_HANDLE_VALUE here, which must not be passed to FindClose.
        if (h_ != INVALID_HANDLE_VALUE) FindClose(h_);
    }
    HANDLE get() const { return h_; }

private:
    HANDLE h_;
};

}  // namespace

OsResult<EntryMetadata> entry_metadata(const std::filesystem::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Read from the directory entry: neither opens the file nor follows a link.
    if (!GetFileAttributesExW(win32::path_arg(path).c_str(), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        if (win32::is_missing_error(error)) return EntryMetadata{};
        return fail(win32::error_of(error));
    }
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301. Widening before the
    // shift keeps the high half.
    return EntryMetadata{type_of(data.dwFileAttributes), (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow};
}

OsResult<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& dir) {
    WIN32_FIND_DATAW found{};
    const std::filesystem::path pattern = dir / L"*";
    FindHandle find(FindFirstFileExW(win32::path_arg(pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // An empty directory still lists "." on a real volume; nothing at all means none.
        if (error == ERROR_FILE_NOT_FOUND) return std::vector<DirectoryEntry>{};
        return fail(win32::error_of(error));
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        std::wstring_view name(found.cFileName);
        // The name is converted before the next FindNextFileW call, which overwrites the buffer
        // that the view points into.
        if (name != L"." && name != L"..") entries.push_back({win32::narrow(name), type_of(found.dwFileAttributes)});
        if (!FindNextFileW(find.get(), &found)) {
            DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) return entries;
            return fail(win32::error_of(error));
        }
    }
}

}  // namespace vorpa::platform
