#pragma once
// The canonical form of an existing path on Windows: GetFinalPathNameByHandleW of the object,
// every link resolved, in the long "\\?\" form.
#include <filesystem>
#include <optional>

#include "platform/win32/win32_support.h"

namespace vorpa::platform::win32 {

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path, DWORD& error);

}  // namespace vorpa::platform::win32
