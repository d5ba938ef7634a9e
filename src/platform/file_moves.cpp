/*
 * Publishes files and directories by a rename that fails when the target exists. A shortcut is
 * first written completely in a work directory beside its target, so its name never shows partial
 * content.
 */
#include "platform/file_moves.h"

#include <fmt/format.h>

#include "core/path_text.h"
#include "platform/file.h"
#include "platform/job_dir.h"
#include "platform/unique_dir.h"

namespace vorpa::platform {

Status move_file_no_replace(const std::filesystem::path& source, const std::filesystem::path& target) {
    auto moved = rename_no_replace(source, target);
    if (!moved) return fail(fmt::format("发布安装目录失败 {}", moved.error().hresult_text()));
    return {};
}

Status publish_shortcut_file(const std::filesystem::path& target, std::string_view bytes) {
    if (!target.has_filename() || !target.has_parent_path()) return fail("快捷方式路径无效");
    // Same directory as the target, hence the same volume: the final rename cannot become a copy.
    VORPA_ASSIGN_OR_RETURN(auto dir_path, create_unique_dir(target.parent_path(), ".vorpa-shortcut"));
    // Declared before the file, so that on an early return the file closes before the directory is
    // cleaned up.
    JobDir work(std::move(dir_path));

    // drop_job_dir deletes only the names in JOB_DIR_FILES; a staged file under another name would
    // survive a failure and keep its directory.
    const auto staged = work / "desktop.lnk";
    {
        auto file = File::open(staged, {.access = kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateAlways});
        if (!file) return fail(fmt::format("暂存快捷方式失败 {}", file.error().text()));
        auto written = file->write_all(bytes);
        if (!written) return fail(fmt::format("暂存快捷方式失败 {}", written.error().text()));
        // Closed explicitly because the destructor would ignore a failure, and before the rename
        // because this handle shares nothing.
        auto closed = file->close();
        if (!closed) return fail(fmt::format("暂存快捷方式失败 {}", closed.error().text()));
    }
    auto moved = move_file_no_replace(staged, target);
    if (!moved) return fail(fmt::format("发布快捷方式 {} 失败，{}", path_to_utf8(target), moved.error()));
    return {};
}

}  // namespace vorpa::platform
