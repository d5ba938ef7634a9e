#pragma once
// The canonical form of an existing path on Windows: GetFinalPathNameByHandleW of the object,
// every link resolved. The system answers in the long "\\?\" form; it is returned as the plain
// drive or UNC path that it stands for, since std::filesystem takes "\\?\C:" apart as a relative
// component (such a path is neither absolute nor walkable to its root). Every call into the
// system puts the long form back where a path needs it (path_arg).
#include <filesystem>
#include <optional>

#include "platform/win32/win32_support.h"

namespace vorpa::platform::win32 {

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share"; anything else unchanged.
std::wstring without_long_prefix(std::wstring path);

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path, DWORD& error);
// The same for an object already open.
std::optional<std::filesystem::path> final_path_of_handle(HANDLE handle, DWORD& error);

}  // namespace vorpa::platform::win32
