#include "platform/file.h"

// windows.h first: its CreateFile, DeleteFile, ... macros then rename the fault points the same
// way in their declaration and in every use here.
#include "platform/win32/win32_support.h"
#include "platform/fault_injection.h"
#include "platform/file_attributes.h"
#include "platform/path_checks.h"

namespace vorpa::platform {
namespace {

using win32::last_error;
using win32::path_arg;

OsError directory_error() { return win32::error_of(win32::kErrorDirectoryNotSupported); }

DWORD desired_access(const OpenOptions& options) {
    // Attributes are always readable: info() works on every handle.
    DWORD access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    if (options.access & kAccessRead) access |= options.directory ? FILE_LIST_DIRECTORY : GENERIC_READ;
    // Append: every write lands at the end, which Windows does for a handle that may append but
    // not write the data in place (with FILE_WRITE_DATA a write goes where the position is, at
    // first the start of the file, over what is there).
    if (options.access & kAccessAppend) access |= FILE_GENERIC_WRITE & ~FILE_WRITE_DATA;
    else if (options.access & kAccessWrite) access |= GENERIC_WRITE;
    if (options.access & kAccessDelete) access |= DELETE;
    if (options.access & kAccessWriteAttributes) access |= FILE_WRITE_ATTRIBUTES;
    return access;
}

DWORD share_mode(unsigned share) {
    DWORD mode = 0;
    if (share & kShareRead) mode |= FILE_SHARE_READ;
    if (share & kShareWrite) mode |= FILE_SHARE_WRITE;
    if (share & kShareDelete) mode |= FILE_SHARE_DELETE;
    return mode;
}

DWORD creation_disposition(Disposition disposition) {
    switch (disposition) {
        case Disposition::OpenExisting: return OPEN_EXISTING;
        case Disposition::CreateNew: return CREATE_NEW;
        case Disposition::OpenAlways: return OPEN_ALWAYS;
        case Disposition::CreateAlways: return CREATE_ALWAYS;
    }
    return OPEN_EXISTING;
}

OsResult<BY_HANDLE_FILE_INFORMATION> handle_info(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return fail(last_error());
    return info;
}

}  // namespace

OsResult<File> File::open(const fs::path& path, const OpenOptions& options) {
    const bool writes = (options.access & (kAccessWrite | kAccessAppend)) != 0;
    if (writes || options.disposition != Disposition::OpenExisting) VORPA_INJECT(CreateFile);
    // Directories open only with backup semantics; a link at the name is opened as the link
    // itself (the reparse point) unless it is to be followed. Handles are never inheritable.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
    if (!options.follow_links) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(path_arg(path).c_str(), desired_access(options), share_mode(options.share), nullptr,
                                creation_disposition(options.disposition), flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(last_error());
    File file;
    file.fd_ = handle;
    file.path_ = path;
    auto info = handle_info(handle);
    if (!info) return fail(info.error());
    const bool directory = (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !options.follow_links;
    if (link) {
        // A link that was about to be written through is refused; one opened to look at stays
        // a handle to the link itself.
        if (writes || options.disposition != Disposition::OpenExisting) return fail(win32::error_of(ERROR_CANT_ACCESS_FILE));
        file.is_link_ = true;
        return file;
    }
    if (options.directory && !directory) return fail(win32::error_of(ERROR_DIRECTORY));
    if (!options.directory && directory && writes) return fail(directory_error());
    return file;
}

OsResult<FileInfo> File::info() const {
    VORPA_ASSIGN_OR_RETURN(auto raw, handle_info(fd_));
    FileInfo info;
    info.directory = (raw.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.reparse_point = (raw.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    info.read_only = (raw.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 && !info.reparse_point;
    info.size = (std::uint64_t(raw.nFileSizeHigh) << 32) | raw.nFileSizeLow;
    info.link_count = raw.nNumberOfLinks;
    info.volume_id = raw.dwVolumeSerialNumber;
    info.file_id = (std::uint64_t(raw.nFileIndexHigh) << 32) | raw.nFileIndexLow;
    return info;
}

OsResult<std::size_t> File::read(void* buffer, std::size_t size) {
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(fd_, buffer, chunk, &got, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF || GetLastError() == ERROR_BROKEN_PIPE) return std::size_t{0};
        return fail(last_error());
    }
    return static_cast<std::size_t>(got);
}

OsResult<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
    // On a handle opened for synchronous I/O (every handle here), ReadFile with the offset in an
    // OVERLAPPED reads at that offset and returns when done; the system serialises the calls on
    // one handle, so threads may share it. It also moves the handle's position to the end of
    // what it read: read() and seek() must not be mixed with it concurrently.
    DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!ReadFile(fd_, buffer, chunk, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
        return fail(last_error());
    }
    return static_cast<std::size_t>(got);
}

OsResult<void> File::write_all(const void* data, std::size_t size) {
    VORPA_INJECT(Write);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(fd_, p, chunk, &written, nullptr)) return fail(last_error());
        p += written;
        size -= written;
    }
    return {};
}

OsResult<void> File::seek(std::uint64_t offset) {
    LARGE_INTEGER to;
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(fd_, to, nullptr, FILE_BEGIN)) return fail(last_error());
    return {};
}

OsResult<void> File::truncate(std::uint64_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFileInformationByHandle(fd_, FileEndOfFileInfo, &end, sizeof end)) return fail(last_error());
    return {};
}

OsResult<void> File::flush() {
    VORPA_INJECT(Flush);
    if (!FlushFileBuffers(fd_)) return fail(last_error());
    return {};
}

// Windows has no call that starts writing a file back without waiting for it: flush() does it all.
void File::start_flush() {}

OsResult<void> File::set_read_only(bool read_only) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(fd_, FileBasicInfo, &basic, sizeof basic)) return fail(last_error());
    DWORD attributes = basic.FileAttributes;
    attributes = read_only ? (attributes | FILE_ATTRIBUTE_READONLY) : (attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    // Zero times leave the times unchanged; no attribute at all is written as "normal".
    FILE_BASIC_INFO change{};
    change.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    if (!SetFileInformationByHandle(fd_, FileBasicInfo, &change, sizeof change)) return fail(last_error());
    return {};
}

OsResult<void> File::mark_delete_on_close() {
    if (fd_ == kNoFileHandle) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    delete_on_close_ = true;
    return {};
}

OsResult<void> File::close() {
    if (fd_ == kNoFileHandle) return {};
    OsResult<void> result;
    if (delete_on_close_) {
        // The delete disposition goes on the handle itself: Windows deletes the very object this
        // handle opened when it closes, never one that replaced it at the name.
        OsError injected;
        if (fault_fires(FaultPoint::DeleteFile, injected)) {
            result = fail(injected);
        } else {
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            if (!SetFileInformationByHandle(fd_, FileDispositionInfo, &disposition, sizeof disposition)) result = fail(last_error());
        }
    }
    CloseHandle(fd_);
    fd_ = kNoFileHandle;
    delete_on_close_ = false;
    return result;
}

OsResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    VORPA_INJECT(Rename);
    // No MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of becoming a copy.
    if (!MoveFileExW(path_arg(from).c_str(), path_arg(to).c_str(), 0)) return fail(last_error());
    return {};
}

OsResult<bool> move_writable_file(const fs::path& from, const fs::path& to) {
    VORPA_INJECT(Rename);
    // First the open that writing over the file would make: it fails for a read-only file
    // (access denied; checked by attribute too, since not every system refuses it to an
    // administrator), and with a sharing violation while another process holds the file without
    // sharing writes or runs it as a program. A file that may be written may be moved away.
    HANDLE handle = CreateFileW(path_arg(from).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return false;
        return fail(win32::error_of(code));
    }
    auto info = handle_info(handle);
    CloseHandle(handle);
    if (!info) return fail(info.error());
    if (info->dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return fail(win32::error_of(ERROR_ACCESS_DENIED));
    if (info->dwFileAttributes & FILE_ATTRIBUTE_READONLY) return false;
    // No MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of becoming a copy.
    if (!MoveFileExW(path_arg(from).c_str(), path_arg(to).c_str(), 0)) return fail(last_error());
    return true;
}

OsResult<void> rename_replace(const fs::path& from, const fs::path& to) {
    VORPA_INJECT(Rename);
    // Windows itself refuses to replace a read-only file (access denied).
    if (!MoveFileExW(path_arg(from).c_str(), path_arg(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(last_error());
    return {};
}

OsResult<void> move_file_into_place(const fs::path& from, const fs::path& to, bool replace) {
    VORPA_INJECT(CreateFile);
    // No MOVEFILE_COPY_ALLOWED: a move to another volume fails instead of becoming a copy.
    const DWORD flags = replace ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : 0;
    if (!MoveFileExW(path_arg(from).c_str(), path_arg(to).c_str(), flags)) return fail(last_error());
    return {};
}

OsResult<void> create_directory(const fs::path& path) {
    VORPA_INJECT(CreateDirectory);
    if (!CreateDirectoryW(path_arg(path).c_str(), nullptr)) return fail(last_error());
    return {};
}

namespace {

// The directory asked for (on_the_way false) or one of its ancestors (true). CreateDirectoryW
// resolves every name above the one it makes, a link to a directory (a LOCALAPPDATA moved
// elsewhere and linked back) included; only the name it makes is taken as it stands.
OsResult<void> create_directory_and_ancestors(const fs::path& path, bool on_the_way) {
    auto type = entry_type(path);
    if (!type) return fail(type.error());
    if (*type == EntryType::Directory) return {};
    if (*type == EntryType::Link && on_the_way) {
        auto target = entry_type_following(path);
        if (!target) return fail(target.error());
        if (*target == EntryType::Directory) return {};
    }
    if (*type != EntryType::Missing) return fail(win32::error_of(ERROR_ALREADY_EXISTS));
    const fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path && path.has_relative_path())
        VORPA_TRY(create_directory_and_ancestors(parent, true));
    if (!CreateDirectoryW(path_arg(path).c_str(), nullptr)) {
        DWORD error = GetLastError();
        // Made by someone else meanwhile: fine when it is a directory.
        if (error == ERROR_ALREADY_EXISTS) {
            auto now = entry_type(path);
            if (now && *now == EntryType::Directory) return {};
        }
        return fail(win32::error_of(error));
    }
    return {};
}

}  // namespace

OsResult<void> create_directories(const fs::path& path) { return create_directory_and_ancestors(path, false); }

OsResult<void> remove_directory(const fs::path& path) {
    VORPA_INJECT(RemoveDirectory);
    if (!RemoveDirectoryW(path_arg(path).c_str())) return fail(last_error());
    return {};
}

OsResult<void> delete_file(const fs::path& path) {
    VORPA_INJECT(DeleteFile);
    const std::wstring name = path_arg(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_error());
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A link to a directory is removed as the link it is; a real directory is refused.
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return fail(directory_error());
        if (!RemoveDirectoryW(name.c_str())) return fail(last_error());
        return {};
    }
    if (!DeleteFileW(name.c_str())) return fail(last_error());
    return {};
}

OsResult<void> copy_file_replacing(const fs::path& from, const fs::path& to) {
    VORPA_INJECT(Copy);
    auto source = File::open(from, {.access = kAccessRead, .share = kShareRead | kShareDelete, .follow_links = true});
    if (!source) return fail(source.error());
    auto target = File::open(to, {.access = kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateAlways});
    if (!target) return fail(target.error());
    VORPA_TRY(copy_contents(*source, *target));
    return target->close();
}

OsResult<EntryType> entry_type(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // GetFileAttributesExW describes a link itself, never its target.
    if (!GetFileAttributesExW(path_arg(path).c_str(), GetFileExInfoStandard, &data)) {
        DWORD error = GetLastError();
        if (win32::is_missing_error(error)) return EntryType::Missing;
        return fail(win32::error_of(error));
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::Link;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::Directory;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) return EntryType::Other;
    return EntryType::File;
}

fs::path temp_directory() {
    wchar_t buffer[MAX_PATH + 2];
    DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
    std::wstring text(buffer, length > MAX_PATH + 1 ? 0 : length);
    // Without its trailing separator, like every other directory path here.
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return fs::path(text);
}

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

OsResult<fs::path> current_executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return fail(last_error());
        if (length < buffer.size()) {
            buffer.resize(length);
            return fs::path(buffer);
        }
        if (buffer.size() >= 32768) return fail(win32::error_of(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace vorpa::platform
