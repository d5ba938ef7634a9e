/*
 * Expresses permission bits as attribute words and back; the owner's write bit alone decides
 * whether a file reads as read-only.
 */
#include "platform/file_attributes.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/file_copy.h"

namespace vorpa::platform {
namespace {

std::uint32_t attribute_word(const struct stat& st) {
    std::uint32_t word = 0;
    // A link's own mode bits say nothing about write access, so a link never counts as read-only.
    if (S_ISLNK(st.st_mode)) word |= kFileAttributeReparsePoint;
    else if ((st.st_mode & S_IWUSR) == 0) word |= kFileAttributeReadOnly;
    if (S_ISDIR(st.st_mode)) word |= kFileAttributeDirectory;
    // Normal stands only when no other attribute is set.
    return word == 0 ? kFileAttributeNormal : word;
}

}  // namespace

OsResult<std::uint32_t> file_attributes(const std::filesystem::path& path, bool follow_links) {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return fail(last_os_error());
    return attribute_word(st);
}

OsResult<void> set_read_only_attribute(const std::filesystem::path& path, bool read_only) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(last_os_error());
    mode_t mode = st.st_mode & 07777;
    // Clearing is not an exact undo: 0664 becomes 0444, then 0644, as only the owner's bit
    // returns.
    mode = read_only ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0) return fail(last_os_error());
    return {};
}

OsResult<void> copy_file_keeping_attributes(const std::filesystem::path& from, const std::filesystem::path& to) {
    return posix::copy_file(from, to, true);
}

}  // namespace vorpa::platform
