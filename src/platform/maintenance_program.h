#pragma once
// Opening the maintenance copy of the installer to change its attributes through the handle.
#include <filesystem>

#include "core/result.h"
#include "platform/file.h"

namespace vorpa::platform {

// Opens an existing plain file with one name, for reading and writing attributes, sharing
// everything, never through a link. Messages: "无法打开维护程序以检查属性 {system error}",
// "无法读取维护程序属性 {system error}", "维护程序路径不是普通文件", and those of
// ensure_single_hard_link. The caller owns the returned handle.
Result<File> open_maintenance_program(const std::filesystem::path& path);

}  // namespace vorpa::platform
