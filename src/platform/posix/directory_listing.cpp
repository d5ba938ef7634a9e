/*
 * Reports entries without following links, so a link is typed as a link whatever it points to. A
 * query for a single missing name succeeds with default metadata, while listing a missing
 * directory fails. A listing holds one directory stream, which has to be closed on every return
 * path once it is open.
 */
#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vorpa::platform {

namespace {

EntryType type_of(mode_t mode) {
    return S_ISLNK(mode) ? EntryType::Link : S_ISDIR(mode) ? EntryType::Directory : S_ISREG(mode) ? EntryType::File : EntryType::Other;
}

}  // namespace

OsResult<EntryMetadata> entry_metadata(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A name below a file is as missing as on Windows (path not found).
        if (errno == ENOENT || errno == ENOTDIR) return EntryMetadata{};
        return fail(last_os_error());
    }
    return EntryMetadata{type_of(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
}

OsResult<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(last_os_error());
    // On success the stream owns fd and closedir closes it; on failure fd is still ours.
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
        // Read before close, which may overwrite errno.
        OsError e = last_os_error();
        ::close(fd);
        return fail(e);
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        struct dirent* entry = ::readdir(stream);
        if (!entry) {
            int err = errno;
            ::closedir(stream);
            if (err != 0) return fail(os_error_from_code(err));
            return entries;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            int err = errno;
            if (err == ENOENT) continue;  // removed while we list
            ::closedir(stream);
            return fail(os_error_from_code(err));
        }
        entries.push_back({entry->d_name, type_of(st.st_mode)});
    }
}

}  // namespace vorpa::platform
