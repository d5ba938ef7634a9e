#pragma once
// Deletions that must not take more than they should.
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/file.h"

namespace vorpa::platform {

// Deletes path only when it is a plain file whose whole content equals expected; true when it
// was deleted. Missing, a directory, a link, another size or other bytes: false, nothing
// deleted. Messages: "无法检查快捷方式 {path}，{system error}" when it cannot be opened, the
// system error text alone when its information or bytes cannot be read, "无法移除快捷方式
// {path}，{HRESULT error text}" when the deletion is refused.
Result<bool> delete_if_unchanged(const std::filesystem::path& path, std::string_view expected);

// Deletes a file; a missing one counts as success. A directory, or a file that another open
// holds without sharing, gives the file-system error.
OsResult<void> remove_file_if_present(const std::filesystem::path& path);

}  // namespace vorpa::platform
