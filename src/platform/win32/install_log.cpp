#include "platform/install_log.h"

#include "platform/data_dirs.h"
#include "platform/win32/win32_support.h"

namespace vorpa::platform {

void append_install_log(std::string_view message) {
    auto dir = installer_data_dir();
    if (!dir) return;
    std::string line = install_log_line(log_timestamp(local_time(), system_now()), message);
    // Neither the data directory nor the log is followed when it is a link or other reparse
    // point, and a log with a second name is left alone: the lines would land in the file that
    // the link or the other name stands for. The directory stays open without delete sharing
    // until the line is written, so that it cannot be swapped for a link meanwhile; it is looked
    // at by name and again through that handle.
    const std::wstring folder_path = win32::path_arg(*dir);
    const DWORD attributes = GetFileAttributesW(folder_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    HANDLE folder = CreateFileW(folder_path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    win32::UniqueHandle folder_guard(folder);
    BY_HANDLE_FILE_INFORMATION folder_info{};
    if (!GetFileInformationByHandle(folder, &folder_info) || !(folder_info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (folder_info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return;
    // Append-only access and a single write per line: lines from threads and other processes
    // never interleave. Shared as every other open, so only an exclusive holder refuses it.
    HANDLE file = CreateFileW(win32::path_arg(*dir / L"install.log").c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    win32::UniqueHandle guard(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || info.nNumberOfLinks != 1)
        return;
    // One writer at a time, across threads and processes: a lock on a byte far beyond any end
    // of file serialises the appends even where the file system does not keep them whole.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0x7FFFFFFF;
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    UnlockFileEx(file, 0, 1, 0, &at);
}

}  // namespace vorpa::platform
