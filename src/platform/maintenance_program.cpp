/*
 * Opens the program first and checks it through the handle, so the checks hold for the very file
 * the caller receives. On a failed check the local File closes the handle.
 */
#include "platform/maintenance_program.h"

#include <fmt/format.h>

#include "platform/hard_links.h"

namespace vorpa::platform {

Result<File> open_maintenance_program(const std::filesystem::path& path) {
    auto file = File::open(path, {.access = kAccessRead | kAccessWriteAttributes, .share = kShareAll,
                                  .disposition = Disposition::OpenExisting, .follow_links = false});
    if (!file) return fail(fmt::format("无法打开维护程序以检查属性 {}", file.error().text()));
    auto info = file->info();
    if (!info) return fail(fmt::format("无法读取维护程序属性 {}", info.error().text()));
    // A link was opened as itself, so it shows up here as a reparse point.
    if (info->directory || info->reparse_point) return fail("维护程序路径不是普通文件");
    VORPA_TRY(ensure_single_hard_link(*file, path));
    return std::move(file).value();
}

}  // namespace vorpa::platform
