#pragma once
// Version resources: the VS_VERSIONINFO block of a file and the queries into it
// (GetFileVersionInfoW and VerQueryValueW), read by our own code so that the same reader serves
// every file on every platform.
//
// Where the block is found:
// - a PE file (starting "MZ"): the RT_VERSION resource with id 1 (its first language) of the
//   resource directory, as GetFileVersionInfoW finds it;
// - an ELF file: the whole contents of the section named ".vorpa_version", which holds the same
//   VS_VERSIONINFO block (UTF-16 little-endian, StringFileInfo with its string tables,
//   VarFileInfo with the Translation table), so that the product built for Linux carries its
//   version the way the Windows product does. It can be added to a built program with
//   `objcopy --add-section .vorpa_version=<block file> <program>`.
// Any other file has no version resource.
//
// The reader treats the file as hostile: every length and offset is checked against the block
// and the file, and a walk only descends along the queried path, so truncated, overlapping or
// endlessly nested blocks give no value instead of a crash or a loop.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace vorpa::platform {

// The largest version block taken from a file (a block's own length field stops at 64 KiB).
inline constexpr std::size_t kMaxVersionBlockBytes = 1024 * 1024;

// The file's version block (GetFileVersionInfoSizeW and GetFileVersionInfoW). None when the
// file cannot be opened or holds no version resource; an error when reading it fails midway.
OsResult<std::optional<std::string>> read_file_version_block(const std::filesystem::path& path);
// The same for a file already read into memory (used by the reader above and its fuzz tests).
std::optional<std::string> find_version_block(std::string_view file_bytes);

// VerQueryValueW with the bounds rule of the installer: the value bytes of the sub-block
// ("\\" the root, "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\ProductName"; names
// compare ignoring case) as a view into the block. The value's length counts element_size
// bytes per unit (2 for strings, whose length counts UTF-16 units; 1 for the translation
// table); absent when the path is missing or the value would pass the end of the block.
std::optional<std::string_view> query_version_value(std::string_view block, std::string_view sub_block,
                                                    std::size_t element_size);
// The string at the sub-block: its UTF-16 units up to the first NUL (or all), decoded strictly;
// absent when missing, out of bounds or not valid UTF-16.
std::optional<std::string> query_version_string(std::string_view block, std::string_view sub_block);

}  // namespace vorpa::platform
