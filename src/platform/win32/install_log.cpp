#include "platform/install_log.h"

#include "platform/data_dirs.h"
#include "platform/win32/win32_support.h"

namespace vorpa::platform {

void append_install_log(std::string_view message) {
    auto dir = installer_data_dir();
    if (!dir) return;
    std::string line = install_log_line(log_timestamp(local_time(), system_now()), message);
    // Append-only access and a single write per line: lines from threads and other processes
    // never interleave. Shared as every other open, so only an exclusive holder refuses it;
    // a link at the name is not followed.
    HANDLE file = CreateFileW(win32::path_arg(*dir / L"install.log").c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    win32::UniqueHandle guard(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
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
