#pragma once
// Queries by path that the transaction and its target checks need: the canonical form of an
// existing path, what is at a name when links are followed, the hard-link check of an open
// file, and the removal of a whole work directory.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file.h"
#include "platform/os_error.h"

namespace vorpa::platform {

// "{}: {}": a step's context text, then the system error text.
std::string io_error_context(std::string_view context, const OsError& error);

// The canonical absolute form of an existing path, every link resolved.
OsResult<fs::path> canonical_path(const fs::path& path);

// What is at a name when a link there is followed (Missing for a dangling link too).
OsResult<EntryType> entry_type_following(const fs::path& path);

// Removes a directory with all its content; links inside are removed, never followed.
OsResult<void> remove_directory_all(const fs::path& path);

// Refuses a file that shares its data with another name:
// context "无法核对文件硬链接数", or "目标存在多重硬链接，已停止更新: {}" with the path.
Status ensure_single_hard_link(const File& file, const fs::path& path);

}  // namespace vorpa::platform
