#include "platform/guarded_delete.h"

#include <string>

#include <fmt/format.h>

#include "core/path_text.h"

namespace vorpa::platform {

Result<bool> delete_if_unchanged(const std::filesystem::path& path, std::string_view expected) {
    // Shared for reading only while held: nobody may change the bytes between the comparison
    // and the deletion.
    auto file = File::open(path, {.access = kAccessRead | kAccessDelete, .share = kShareRead,
                                  .disposition = Disposition::OpenExisting, .follow_links = false});
    if (!file) {
        if (file.error().not_found()) return false;
        return fail(fmt::format("无法检查快捷方式 {}，{}", path_to_utf8(path), file.error().text()));
    }
    auto info = file->info();
    if (!info) return fail(info.error().text());
    if (info->directory || info->reparse_point) return false;
    if (info->size != expected.size()) return false;

    // One byte more than expected shows a file that is longer than its information said.
    std::string content;
    content.resize(expected.size() + 1);
    std::size_t filled = 0;
    while (filled < content.size()) {
        auto n = file->read(content.data() + filled, content.size() - filled);
        if (!n) return fail(n.error().text());
        if (*n == 0) break;
        filled += *n;
    }
    content.resize(filled);
    if (content != expected) return false;

    auto marked = file->mark_delete_on_close();
    if (!marked) return fail(fmt::format("无法移除快捷方式 {}，{}", path_to_utf8(path), marked.error().hresult_text()));
    // The deletion happens at the close.
    auto closed = file->close();
    if (!closed) return fail(fmt::format("无法移除快捷方式 {}，{}", path_to_utf8(path), closed.error().hresult_text()));
    return true;
}

OsResult<void> remove_file_if_present(const std::filesystem::path& path) {
    // Held open with full sharing while deleting: an exclusive holder (a lock file in use)
    // refuses the open, as it refuses a deletion on Windows.
    auto file = File::open(path, {.access = kAccessDelete, .share = kShareAll,
                                  .disposition = Disposition::OpenExisting, .follow_links = false});
    if (!file) {
        if (file.error().not_found()) return {};
        return fail(file.error());
    }
    auto deleted = delete_file(path);
    if (!deleted && deleted.error().not_found()) return {};
    return deleted;
}

}  // namespace vorpa::platform
