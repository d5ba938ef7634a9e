#pragma once
// Refusing a file that shares its data with another name: changing it through one name would
// change the other one too.
#include <filesystem>

#include "core/result.h"
#include "platform/file.h"

namespace vorpa::platform {

// Fails unless the open file has exactly one name: "无法核对文件硬链接数: {system error}" when
// the count cannot be read, "目标存在多重硬链接，已停止更新: {path}" when it is not 1. The path
// is only the name used in the message.
Status ensure_single_hard_link(const File& file, const std::filesystem::path& path);

}  // namespace vorpa::platform
