#include "platform/file_attributes.h"

#include "platform/win32/win32_support.h"
#include "platform/fault_injection.h"

namespace vorpa::platform {

OsResult<std::uint32_t> file_attributes(const std::filesystem::path& path, bool follow_links) {
    if (!follow_links) {
        // GetFileAttributesW describes a link itself.
        DWORD attributes = GetFileAttributesW(win32::path_arg(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win32::last_error());
        return static_cast<std::uint32_t>(attributes);
    }
    DWORD error = 0;
    win32::UniqueHandle handle = win32::open_for_metadata(path, true, error);
    if (!handle) return fail(win32::error_of(error));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return fail(win32::last_error());
    return static_cast<std::uint32_t>(info.dwFileAttributes);
}

OsResult<void> set_read_only_attribute(const std::filesystem::path& path, bool read_only) {
    // Through a handle of the target: SetFileAttributesW on a link would change the link.
    auto file = File::open(path, {.access = kAccessWriteAttributes, .share = kShareAll, .follow_links = true});
    if (!file) return fail(file.error());
    return file->set_read_only(read_only);
}

OsResult<void> copy_file_keeping_attributes(const std::filesystem::path& from, const std::filesystem::path& to) {
    OsError injected;
    if (fault_fires(FaultPoint::Copy, injected)) return fail(injected);
    // CopyFileExW would write through a link at the target: refuse one.
    DWORD target = GetFileAttributesW(win32::path_arg(to).c_str());
    if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(win32::error_of(ERROR_CANT_ACCESS_FILE));
    const std::wstring source = win32::path_arg(from), target_name = win32::path_arg(to);
    if (!CopyFileExW(source.c_str(), target_name.c_str(), nullptr, nullptr, nullptr, 0)) return fail(win32::last_error());
    // The read-only attribute follows the source even onto a target that existed (which not
    // every CopyFileExW keeps).
    auto source_word = file_attributes(from, true);
    if (!source_word) return fail(source_word.error());
    if (*source_word & kFileAttributeReadOnly) VORPA_TRY(set_read_only_attribute(to, true));
    return {};
}

}  // namespace vorpa::platform
