/*
 * Adapts the Windows path helpers to the per_system interface, reducing system codes to the few
 * answers that it knows.
 */
#include "platform/win32/final_path.h"

#include "platform/per_system.h"

namespace vorpa::platform::per_system {

// The error is written only when no path is returned.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path, FinalPathError& error) {
    DWORD code = 0;
    auto canonical = win32::final_path(path, code);
    // A plain file used as a directory is "path not found" as well.
    if (!canonical) error = win32::is_missing_error(code) ? FinalPathError::NotFound : FinalPathError::Other;
    return canonical;
}

bool is_existing_directory(const std::filesystem::path& path) {
    DWORD error = 0;
    win32::UniqueHandle handle = win32::open_for_metadata(path, true, error);
    BY_HANDLE_FILE_INFORMATION info{};
    // A failed open or query counts as "no directory"; a link to a directory counts as one.
    return handle && GetFileInformationByHandle(handle.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace vorpa::platform::per_system
