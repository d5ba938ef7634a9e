/*
 * Refuses an open file that has other hard links, since a write through one name shows under all;
 * the path only fills the message.
 */
#include "platform/path_checks.h"

#include <fmt/format.h>

namespace vorpa::platform {

std::string io_error_context(std::string_view context, const OsError& error) {
    return fmt::format("{}: {}", context, error.text());
}

Status ensure_single_hard_link(const File& file, const fs::path& path) {
    auto info = file.info();
    if (!info) return fail(io_error_context("无法核对文件硬链接数", info.error()));
    if (info->link_count != 1) return fail(fmt::format("目标存在多重硬链接，已停止更新: {}", path.string()));
    return {};
}

}  // namespace vorpa::platform
