#pragma once
// Moves into place that never replace what is already there.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace vorpa::platform {

// One rename of a file or directory on the same volume that fails when the target exists:
// it either fully happens or leaves both names as they were.
// Failure: "发布安装目录失败 {HRESULT error text}".
Status move_file_no_replace(const std::filesystem::path& source, const std::filesystem::path& target);

// Places the shortcut bytes at target only when nothing is there yet: written to desktop.lnk in
// a ".vorpa-shortcut" work directory beside the target, then moved without replacing. The
// target is untouched on every failure and the work directory is always removed.
Status publish_shortcut_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace vorpa::platform
