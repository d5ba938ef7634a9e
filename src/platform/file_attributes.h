#pragma once
// File attributes by path, as GetFileAttributesW, SetFileAttributesW and CopyFileExW see them.
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/file.h"

namespace vorpa::platform {

// The attribute bits this installer looks at, by their Windows values.
inline constexpr std::uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;  // no other bit set
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;

// The attribute word of an entry; with follow_links false a link at the name is described
// itself (a reparse point).
OsResult<std::uint32_t> file_attributes(const std::filesystem::path& path, bool follow_links);

// Sets or clears the read-only attribute of the entry at path (a link is followed).
OsResult<void> set_read_only_attribute(const std::filesystem::path& path, bool read_only);

// Copies a file's bytes and attributes (read-only and, here, the permission bits that make it
// runnable) to a target that is created or replaced; never follows a link at the target.
OsResult<void> copy_file_keeping_attributes(const std::filesystem::path& from, const std::filesystem::path& to);

// The attributes of path read now, without following a link, in an indented multi-line debug
// layout for the log: "Ok(\n    0x20,\n)" or "Err(\n    Os {\n        code: 2,\n
// kind: NotFound,\n        message: \"...\",\n    },\n)".
std::string describe_file_attributes(const std::filesystem::path& path);

}  // namespace vorpa::platform
