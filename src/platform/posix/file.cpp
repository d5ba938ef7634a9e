#include "platform/file.h"

#include "platform/fault_injection.h"
#include "platform/posix/file_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

namespace vorpa::platform {
namespace {

FileInfo info_from_stat(const struct stat& st) {
    FileInfo info;
    info.directory = S_ISDIR(st.st_mode);
    info.reparse_point = S_ISLNK(st.st_mode);
    info.read_only = (st.st_mode & S_IWUSR) == 0 && !info.reparse_point;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.link_count = st.st_nlink;
    info.volume_id = st.st_dev;
    info.file_id = st.st_ino;
    return info;
}

std::string proc_fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Windows starts any file named *.exe as a program: a new file of that name gets the execute
// bits (within the umask), so that a deployed vorpa.exe or update.exe can be started.
mode_t creation_mode(const fs::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".exe" ? 0777 : 0666;
}

// A rename over an existing file target, refused for a directory or a read-only file.
OsResult<void> rename_over(const fs::path& from, const fs::path& to);

// A plain file that arrives at a *.exe name by a rename gets the execute bits wherever it may
// be read, as if it had been created there: a program moved into place starts like a copied one.
void make_program_runnable(const fs::path& to) {
    if (creation_mode(to) != 0777) return;
    struct stat st {};
    if (::lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const mode_t mode = st.st_mode & 07777;
    (void)::chmod(to.c_str(), mode | ((mode & 0444) >> 2));
}

}  // namespace


OsResult<File> File::open(const fs::path& path, const OpenOptions& options) {
    const bool writes = (options.access & (kAccessWrite | kAccessAppend)) != 0;
    int flags = O_CLOEXEC;
    if (options.directory) {
        flags |= O_DIRECTORY | O_RDONLY;
    } else if (writes) {
        flags |= (options.access & kAccessRead) ? O_RDWR : O_WRONLY;
        if (options.access & kAccessAppend) flags |= O_APPEND;
    } else {
        flags |= O_RDONLY;
    }

    if (writes || options.disposition != Disposition::OpenExisting) VORPA_INJECT(CreateFile);
    File file;
    file.path_ = path;
    int fd = -1;
    switch (options.disposition) {
        case Disposition::CreateNew:
            // O_EXCL never follows a link at the name: a dangling link is "exists" too.
            fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW, creation_mode(path));
            break;
        case Disposition::OpenAlways:
        case Disposition::CreateAlways:
            fd = ::open(path.c_str(), flags | O_CREAT | (options.follow_links ? 0 : O_NOFOLLOW), creation_mode(path));
            break;
        case Disposition::OpenExisting:
            if (options.follow_links) {
                fd = ::open(path.c_str(), flags);
            } else {
                // Open the name itself; a link is kept as a link handle (like opening a
                // reparse point), anything else is reopened with the access asked for.
                int probe = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
                if (probe < 0) return fail(last_os_error());
                struct stat st {};
                if (::fstat(probe, &st) != 0) {
                    OsError e = last_os_error();
                    ::close(probe);
                    return fail(e);
                }
                if (S_ISLNK(st.st_mode)) {
                    file.fd_ = probe;
                    file.is_link_ = true;
                    return file;
                }
                if (options.directory && !S_ISDIR(st.st_mode)) {
                    ::close(probe);
                    return fail(os_error_from_code(ENOTDIR));
                }
                if (!options.directory && S_ISDIR(st.st_mode) && writes) {
                    ::close(probe);
                    return fail(os_error_from_code(EISDIR));
                }
                fd = ::open(proc_fd_path(probe).c_str(), flags);
                ::close(probe);
            }
            break;
    }
    if (fd < 0) return fail(last_os_error());
    file.fd_ = fd;

    // Windows refuses to open a read-only file for writing whoever asks (access denied); root
    // here would be let through by the permission bits, so the attribute is checked itself.
    // A file this open has just created carries the owner's write bit and passes.
    if (writes && !options.directory) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) return fail(last_os_error());
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return fail(os_error_from_code(EACCES));
    }

    // Share modes: an open that shares nothing is exclusive; every other open is shared,
    // so it fails while an exclusive open is held and blocks a later exclusive one.
    int lock = options.share == kShareNone ? LOCK_EX : LOCK_SH;
    if (::flock(fd, lock | LOCK_NB) != 0) {
        int err = errno;
        return fail(err == EWOULDBLOCK ? sharing_violation_error() : os_error_from_code(err));
    }
    if (options.disposition == Disposition::CreateAlways && !options.directory) {
        if (::ftruncate(fd, 0) != 0) return fail(last_os_error());
    }
    return file;
}

OsResult<FileInfo> File::info() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(last_os_error());
    return info_from_stat(st);
}

OsResult<std::size_t> File::read(void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(last_os_error());
    }
}

OsResult<std::size_t> File::read_at(std::uint64_t offset, void* buffer, std::size_t size) const {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::size_t{0};
    for (;;) {
        ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return fail(last_os_error());
    }
}

OsResult<void> File::write_all(const void* data, std::size_t size) {
    VORPA_INJECT(Write);
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

OsResult<void> File::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail(last_os_error());
    return {};
}

OsResult<void> File::truncate(std::uint64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fail(last_os_error());
    return {};
}

OsResult<void> File::flush() {
    VORPA_INJECT(Flush);
    if (::fsync(fd_) != 0) return fail(last_os_error());
    return {};
}

void File::start_flush() {
#ifdef __linux__
    // Only a hint: a failure here shows again at the flush that makes the data durable.
    (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

OsResult<void> File::set_read_only(bool read_only) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(last_os_error());
    mode_t mode = st.st_mode & 07777;
    mode = read_only ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (::fchmod(fd_, mode) != 0) return fail(last_os_error());
    return {};
}

OsResult<void> File::mark_delete_on_close() {
    if (fd_ < 0) return fail(os_error_from_code(EBADF));
    delete_on_close_ = true;
    return {};
}

OsResult<void> File::close() {
    if (fd_ < 0) return {};
    OsResult<void> result;
    if (delete_on_close_) {
        // Delete only the object this handle opened, never one that replaced it at the name.
        struct stat mine {}, current {};
        bool same = ::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &current) == 0 &&
                    mine.st_dev == current.st_dev && mine.st_ino == current.st_ino;
        OsError injected;
        if (same && fault_fires(FaultPoint::DeleteFile, injected)) {
            result = fail(injected);
        } else if (same) {
            int rc = S_ISDIR(current.st_mode) ? ::rmdir(path_.c_str()) : ::unlink(path_.c_str());
            if (rc != 0) result = fail(last_os_error());
        }
    }
    ::close(fd_);
    fd_ = -1;
    delete_on_close_ = false;
    return result;
}

OsResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    VORPA_INJECT(Rename);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return fail(last_os_error());
    make_program_runnable(to);
    return {};
}

OsResult<bool> move_writable_file(const fs::path& from, const fs::path& to) {
    VORPA_INJECT(Rename);
    // Opened for writing as Windows would open it: a read-only file is refused whoever asks,
    // an exclusive open of another process is a sharing violation (and a running program here
    // refuses the write itself). The shared lock is held across the rename.
    int fd = ::open(from.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno == EACCES || errno == EPERM || errno == ETXTBSY) return false;
        return fail(last_os_error());
    }
    struct stat st {};
    OsResult<bool> result = true;
    if (::fstat(fd, &st) != 0) {
        result = fail(last_os_error());
    } else if (!S_ISREG(st.st_mode)) {
        result = fail(os_error_from_code(EISDIR));
    } else if ((st.st_mode & S_IWUSR) == 0) {
        result = false;
    } else if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) result = false;
        else result = fail(last_os_error());
    } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        result = fail(last_os_error());
    }
    ::close(fd);
    return result;
}

OsResult<void> rename_replace(const fs::path& from, const fs::path& to) {
    VORPA_INJECT(Rename);
    return rename_over(from, to);
}

OsResult<void> move_file_into_place(const fs::path& from, const fs::path& to, bool replace) {
    VORPA_INJECT(CreateFile);
    if (replace) return rename_over(from, to);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return fail(last_os_error());
    make_program_runnable(to);
    return {};
}

namespace {

OsResult<void> rename_over(const fs::path& from, const fs::path& to) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(os_error_from_code(EISDIR));
        // Windows refuses to replace a read-only file (access denied); callers clear the
        // attribute themselves when they mean to replace it.
        if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) return fail(os_error_from_code(EACCES));
    }
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
    make_program_runnable(to);
    return {};
}

}  // namespace

OsResult<void> create_directory(const fs::path& path) {
    VORPA_INJECT(CreateDirectory);
    if (::mkdir(path.c_str(), 0777) != 0) return fail(last_os_error());
    return {};
}

OsResult<void> create_directories(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(os_error_from_code(ec.value()));
    return {};
}

OsResult<void> remove_directory(const fs::path& path) {
    VORPA_INJECT(RemoveDirectory);
    if (::rmdir(path.c_str()) != 0) return fail(last_os_error());
    return {};
}

OsResult<void> delete_file(const fs::path& path) {
    VORPA_INJECT(DeleteFile);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error());
    if (S_ISDIR(st.st_mode)) return fail(os_error_from_code(EISDIR));
    if (::unlink(path.c_str()) != 0) return fail(last_os_error());
    return {};
}

namespace posix {

OsResult<void> copy_file(const fs::path& from, const fs::path& to, bool keep_permissions) {
    VORPA_INJECT(Copy);
    auto source = File::open(from, {.access = kAccessRead, .share = kShareRead | kShareDelete, .follow_links = true});
    if (!source) return fail(source.error());
    struct stat st {};
    if (keep_permissions && ::fstat(source->native_handle(), &st) != 0) return fail(last_os_error());
    auto target = File::open(to, {.access = kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateAlways});
    if (!target) return fail(target.error());
    VORPA_TRY(copy_contents(*source, *target));
    if (keep_permissions && ::fchmod(target->native_handle(), st.st_mode & 0777) != 0) return fail(last_os_error());
    return target->close();
}

}  // namespace posix

OsResult<void> copy_file_replacing(const fs::path& from, const fs::path& to) {
    return posix::copy_file(from, to, false);
}

OsResult<EntryType> entry_type(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return EntryType::Missing;
        return fail(last_os_error());
    }
    if (S_ISLNK(st.st_mode)) return EntryType::Link;
    if (S_ISDIR(st.st_mode)) return EntryType::Directory;
    if (S_ISREG(st.st_mode)) return EntryType::File;
    return EntryType::Other;
}

fs::path temp_directory() {
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp == '/') return fs::path(tmp);
    return fs::path("/tmp");
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

OsResult<fs::path> current_executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(os_error_from_code(ec.value()));
    return p;
}

}  // namespace vorpa::platform
