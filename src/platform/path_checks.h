#pragma once
// Queries by path that the transaction and its target checks need: the canonical form of an
// existing path, what is at a name when links are followed, and the removal of a whole work
// directory.
#include <cstddef>
#include <filesystem>

#include "platform/file.h"
#include "platform/os_error.h"

namespace vorpa::platform {

// The canonical absolute form of an existing path, every link resolved.
OsResult<fs::path> canonical_path(const fs::path& path);

// What is at a name when a link there is followed (Missing for a dangling link too).
OsResult<EntryType> entry_type_following(const fs::path& path);

// Whether the last `count` components of an existing path are the names that the entry and the
// folders above it have themselves, compared as the file system compares names. On Windows a
// short 8.3 name such as MYLONG~1.TXT opens the entry whose own name is the long one: a path
// through such a name does not name itself. The entry is not followed when it is a link.
OsResult<bool> names_itself(const fs::path& path, std::size_t count);

// Removes a directory with all its content; links inside are removed, never followed.
OsResult<void> remove_directory_all(const fs::path& path);

}  // namespace vorpa::platform
