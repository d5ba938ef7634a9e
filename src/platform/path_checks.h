#pragma once
// Queries by path that the transaction and its target checks need: the canonical form of an
// existing path, what is at a name when links are followed, and the removal of a whole work
// directory.
#include <filesystem>

#include "platform/file.h"
#include "platform/os_error.h"

namespace vorpa::platform {

// The canonical absolute form of an existing path, every link resolved.
OsResult<fs::path> canonical_path(const fs::path& path);

// What is at a name when a link there is followed (Missing for a dangling link too).
OsResult<EntryType> entry_type_following(const fs::path& path);

// Removes a directory with all its content; links inside are removed, never followed.
OsResult<void> remove_directory_all(const fs::path& path);

}  // namespace vorpa::platform
