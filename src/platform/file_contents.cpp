/*
 * Reads, writes and hashes whole files through File handles. Reading looks at the name first, then
 * at the opened handle, and keeps a missing file (an empty optional) apart from a refused or
 * unreadable one. Hashing goes block by block, so its memory use does not grow with the file.
 */
#include "platform/file_contents.h"

#include <fmt/format.h>

#include <vector>

#include "core/path_text.h"
#include "core/sha256.h"
#include "platform/file.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHashBlockBytes = 8192;

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
    auto type = entry_type(path);
    if (!type) return fail(fmt::format("无法检查 {} {}", path_to_utf8(path), type.error().text()));
    if (*type == EntryType::Missing) return std::optional<std::string>();
    // One message for whatever is not a plain file of acceptable size, used before and after the
    // open.
    const auto refused = [&path] { return fail(fmt::format("无法接管该维护文件 {}", path_to_utf8(path))); };
    if (*type != EntryType::File) return refused();

    // Opened without following a link, and checked again through the handle: whatever the
    // name held a moment ago, only a plain file is read.
    auto file = File::open(path, {.access = kAccessRead, .share = kShareAll,
                                            .disposition = Disposition::OpenExisting,
                                            .follow_links = false});
    if (!file) {
        // The file can vanish between entry_type and the open; that counts as missing, just as if
        // it had never been seen.
        if (file.error().not_found()) return std::optional<std::string>();
        return fail(fmt::format("无法读取 {} {}", path_to_utf8(path), file.error().text()));
    }
    auto info = file->info();
    if (!info) return fail(fmt::format("无法读取 {} {}", path_to_utf8(path), info.error().text()));
    // Refuses by the reported size before reading anything: 4194304 bytes pass, 4194305 do not.
    // read_all applies the same bound to the bytes that really arrive.
    if (info->directory || info->reparse_point || info->size > kMaxMaintenanceFileBytes) return refused();
    auto bytes = file->read_all(kMaxMaintenanceFileBytes);
    // A file that grows past the bound while it is read fails here as a read error.
    if (!bytes) return fail(fmt::format("无法读取 {} {}", path_to_utf8(path), bytes.error().text()));
    return std::optional<std::string>(std::move(*bytes));
}

// The open truncates an existing file, so a failure in a later step can leave path empty or partly
// written. Success is returned only after write, flush and close have all succeeded.
OsResult<void> write_file_flushed(const fs::path& path, std::string_view bytes) {
    auto file = platform::File::open(path, {.access = platform::kAccessWrite, .share = platform::kShareAll,
                                            .disposition = platform::Disposition::CreateAlways});
    if (!file) return fail(file.error());
    VORPA_TRY(file->write_all(bytes));
    VORPA_TRY(file->flush());
    return file->close();
}

// Follows a link at path, unlike read_file_if_exists, and sets no size limit. An empty file leaves
// the loop at once and yields the digest of zero bytes.
Result<std::string> hash_file_hex(const fs::path& path) {
    auto file = File::open(path, {.access = kAccessRead, .share = kShareRead | kShareWrite | kShareDelete,
                                            .follow_links = true});
    if (!file) return fail(fmt::format("无法读取 {}：{}", path_to_utf8(path), file.error().text()));
    Sha256 digest;
    std::vector<char> block(kHashBlockBytes);
    for (;;) {
        auto got = file->read(block.data(), block.size());
        if (!got) return fail(fmt::format("无法校验 {}：{}", path_to_utf8(path), got.error().text()));
        if (*got == 0) break;
        // Only the bytes just read count: a short last block leaves older data behind it in the
        // buffer.
        digest.update(block.data(), *got);
    }
    return digest.finish_hex();
}

}  // namespace vorpa::platform
