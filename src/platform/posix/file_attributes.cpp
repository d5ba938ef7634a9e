#include "platform/file_attributes.h"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/posix/file_copy.h"

namespace vorpa::platform {
namespace {

std::uint32_t attribute_word(const struct stat& st) {
    std::uint32_t word = 0;
    if (S_ISLNK(st.st_mode)) word |= kFileAttributeReparsePoint;
    else if ((st.st_mode & S_IWUSR) == 0) word |= kFileAttributeReadOnly;
    if (S_ISDIR(st.st_mode)) word |= kFileAttributeDirectory;
    return word == 0 ? kFileAttributeNormal : word;
}

const char* kind_name(const OsError& error) {
    switch (error.kind) {
        case OsError::Kind::NotFound: return "NotFound";
        case OsError::Kind::AlreadyExists: return "AlreadyExists";
        case OsError::Kind::AccessDenied: return "PermissionDenied";
        case OsError::Kind::NotEmpty: return "DirectoryNotEmpty";
        case OsError::Kind::IsDirectory: return "IsADirectory";
        case OsError::Kind::NotDirectory: return "NotADirectory";
        case OsError::Kind::LinkRefused: return "FilesystemLoop";
        case OsError::Kind::SharingViolation:
        case OsError::Kind::Other: break;
    }
    return "Uncategorized";
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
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
    mode = read_only ? (mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    if (::chmod(path.c_str(), mode) != 0) return fail(last_os_error());
    return {};
}

OsResult<void> copy_file_keeping_attributes(const std::filesystem::path& from, const std::filesystem::path& to) {
    return posix::copy_file(from, to, true);
}

std::string describe_file_attributes(const std::filesystem::path& path) {
    auto word = file_attributes(path, false);
    if (word) return fmt::format("Ok(\n    {:#x},\n)", *word);
    const OsError& error = word.error();
    // The system's message without the " (os error N)" that text() appends.
    std::string message = error.text();
    std::string suffix = fmt::format(" (os error {})", error.code);
    if (message.ends_with(suffix)) message.resize(message.size() - suffix.size());
    return fmt::format("Err(\n    Os {{\n        code: {},\n        kind: {},\n        message: {},\n    }},\n)", error.code,
                       kind_name(error), debug_quoted(message));
}

}  // namespace vorpa::platform
