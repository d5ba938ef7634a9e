#pragma once
// The few calls that the shared sources of this folder leave to each system: each is defined
// once in posix/ and once in win32/, beside the rest of that system's service.
#include <filesystem>
#include <optional>

#include "platform/clock.h"

namespace vorpa::platform::per_system {

// The local wall-clock time as the system reports it.
LocalTime local_time();

// Why a path has no final form: missing (a plain file used as a directory counts as missing,
// as on Windows), or any other failure.
enum class FinalPathError { NotFound, Other };
// The final path of the existing object, every link resolved.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path, FinalPathError& error);
// Whether the path names an existing directory, a link followed.
bool is_existing_directory(const std::filesystem::path& path);

}  // namespace vorpa::platform::per_system
