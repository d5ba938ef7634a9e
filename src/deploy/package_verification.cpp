#include "deploy/package_verification.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "core/cancellation.h"
#include "core/sha256.h"
#include "deploy/package_download.h"
#include "platform/threads.h"
#include "transaction/zip_reader.h"

namespace vorpa::deploy {

namespace {

// At most this many entries are checked at once.
constexpr std::size_t kMaxVerifyWorkers = 8;

constexpr std::uint8_t kHostMsDos = 0;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint32_t kUnixTypeBits = 0070000;  // any of them: not a regular file
constexpr std::uint32_t kDosDirectory = 0x10;

// The entry's stored type says it is something other than a regular file. Only MS-DOS and Unix
// hosts with non-zero attributes say anything about the type.
bool non_regular_entry(const zip::ZipEntryInfo& entry) {
    if (entry.external_attributes == 0) return false;
    if (entry.host_system == kHostUnix) return ((entry.external_attributes >> 16) & kUnixTypeBits) != 0;
    if (entry.host_system == kHostMsDos) return (entry.external_attributes & kDosDirectory) != 0;
    return false;
}

// One entry's data against its record: inflated once, counted and hashed chunk by chunk.
Status verify_entry_data(zip::ZipEntryReader& reader, const ReleaseFile& file, unsigned char* buffer,
                         const CancelState& cancel_state) {
    Sha256 digest;
    std::uint64_t count = 0;
    for (;;) {
        VORPA_TRY(check_cancelled(cancel_state));
        // A read error covers a damaged stream and a CRC-32 that does not match at its end.
        auto got = reader.read(buffer, kVerifyChunkSize);
        if (!got) return fail("程序包解压或 CRC 校验失败");
        if (*got == 0) break;
        if (__builtin_add_overflow(count, static_cast<std::uint64_t>(*got), &count)) return fail("解压大小溢出");
        if (count > file.size_bytes) return fail("解压结果超过清单大小");
        digest.update(buffer, *got);
    }
    if (count != file.size_bytes || !digest_matches(digest.finish_hex(), file.sha256))
        return fail(fmt::format("解压后的文件指纹与清单不符 {}", file.path));
    return {};
}

// One entry checked on its own: opened, its name's record (null when the name check failed),
// its type and size, then its data.
Status verify_entry(const zip::ZipArchive& archive, std::size_t index, const ReleaseFile* record,
                    unsigned char* buffer, const CancelState& cancel_state) {
    VORPA_TRY(check_cancelled(cancel_state));
    // Read to the end of the entry's own stream: the count decides about the size.
    auto reader = archive.open_entry(index, zip::ZipEntryBound::StreamEnd);
    if (!reader) return fail("程序包无法解压");
    // A name the manifest does not list, a directory, another spelling of a listed path, or a
    // second entry of a matched one.
    if (!record) return fail("ZIP 存在未列明或重复的文件");
    const zip::ZipEntryInfo& entry = reader->info();
    if (entry.is_directory() || entry.uncompressed_size != record->size_bytes || non_regular_entry(entry))
        return fail(fmt::format("ZIP 文件类型或大小不符 {}", record->path));
    return verify_entry_data(*reader, *record, buffer, cancel_state);
}

}  // namespace

Result<platform::File> verify_package_archive(platform::File package, const std::vector<ReleaseFile>& files,
                                              const CancelState& cancel_state) {
    // The files not seen yet, by exact manifest path.
    std::unordered_map<std::string_view, const ReleaseFile*> unseen;
    unseen.reserve(files.size());
    for (const ReleaseFile& file : files) unseen.emplace(file.path, &file);

    auto opened = zip::ZipArchive::open(std::move(package));
    if (!opened) return fail("程序包不是有效 ZIP");
    zip::ZipArchive archive = std::move(opened).value();

    // Each entry's record, in directory order, up to the first name without one (unlisted or
    // seen before): no entry after that one is checked.
    std::vector<const ReleaseFile*> records;
    records.reserve(archive.size());
    for (std::size_t index = 0; index < archive.size(); ++index) {
        auto found = unseen.find(archive.entry(index).name);
        if (found == unseen.end()) {
            records.push_back(nullptr);
            break;
        }
        records.push_back(found->second);
        unseen.erase(found);
    }

    // The entries are inflated and hashed on several threads, each reading through the
    // archive's one handle at its own offsets. The outcome is that of checking them one by one
    // in order: the error of the first failing entry, with no entry after it started anew.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{kNone};
    std::mutex mutex;
    Status error;
    const unsigned workers = static_cast<unsigned>(
        std::min<std::size_t>({records.size(), platform::hardware_threads(), kMaxVerifyWorkers}));
    platform::run_workers(std::max(workers, 1u), "vorpa-verify", [&](unsigned) {
        const auto buffer = std::make_unique<unsigned char[]>(kVerifyChunkSize);
        for (;;) {
            const std::size_t index = next.fetch_add(1);
            if (index >= records.size() || index > failed.load()) break;
            Status checked = verify_entry(archive, index, records[index], buffer.get(), cancel_state);
            if (checked) continue;
            std::lock_guard lock(mutex);
            if (index < failed.load()) {
                failed = index;
                error = std::move(checked);
            }
        }
    });
    if (failed.load() != kNone) return fail(std::move(error).error());
    if (!unseen.empty()) return fail("ZIP 缺少清单里的文件");
    return std::move(archive).release_file();
}

}  // namespace vorpa::deploy
