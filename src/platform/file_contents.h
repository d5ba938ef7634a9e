#pragma once
// Whole files read and written in one call, and the digest of a file: for the small files the
// installer keeps (owned-files list, shortcuts) and for the programs it checks.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file.h"

namespace vorpa::platform {

// The largest file read_file_if_exists takes over; a file of exactly this size is still read.
inline constexpr std::uint64_t kMaxMaintenanceFileBytes = 4 * 1024 * 1024;

// The whole file, or none when there is no such file. A directory, a link or a file larger than
// 4 MiB is refused: "无法接管该维护文件 {path}".
Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Writes bytes to path (created or truncated) and flushes them before returning.
OsResult<void> write_file_flushed(const std::filesystem::path& path, std::string_view bytes);

// 64 lower-case hexadecimal characters of the file's SHA-256.
Result<std::string> hash_file_hex(const std::filesystem::path& path);

}  // namespace vorpa::platform
