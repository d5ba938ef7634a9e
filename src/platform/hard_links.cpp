/*
 * Takes the link count from the open handle, so the answer concerns the object the caller holds,
 * whatever path names by now.
 */
#include "platform/hard_links.h"

#include <fmt/format.h>

#include "core/path_text.h"

namespace vorpa::platform {

Status ensure_single_hard_link(const File& file, const std::filesystem::path& path) {
    auto info = file.info();
    if (!info) return fail(io_error_context("无法核对文件硬链接数", info.error()));
    if (info->link_count != 1) return fail(fmt::format("目标存在多重硬链接，已停止更新: {}", path_to_utf8(path)));
    return {};
}

}  // namespace vorpa::platform
