#include "deploy/package_verification.h"

#include <fmt/format.h>

#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/cancellation.h"
#include "core/sha256.h"
#include "deploy/package_download.h"
#include "transaction/zip_reader.h"

namespace vorpa::deploy {

namespace {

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

    const auto buffer = std::make_unique<unsigned char[]>(kVerifyChunkSize);
    for (std::size_t index = 0; index < archive.size(); ++index) {
        VORPA_TRY(check_cancelled(cancel_state));
        // Read to the end of the entry's own stream: the count below decides about the size.
        auto reader = archive.open_entry(index, zip::ZipEntryBound::StreamEnd);
        if (!reader) return fail("程序包无法解压");

        const zip::ZipEntryInfo& entry = reader->info();
        // A name the manifest does not list, a directory, another spelling of a listed path,
        // or a second entry of a matched one.
        auto found = unseen.find(entry.name);
        if (found == unseen.end()) return fail("ZIP 存在未列明或重复的文件");
        const ReleaseFile& file = *found->second;
        unseen.erase(found);

        if (entry.is_directory() || entry.uncompressed_size != file.size_bytes || non_regular_entry(entry))
            return fail(fmt::format("ZIP 文件类型或大小不符 {}", file.path));
        VORPA_TRY(verify_entry_data(*reader, file, buffer.get(), cancel_state));
    }
    if (!unseen.empty()) return fail("ZIP 缺少清单里的文件");
    return std::move(archive).release_file();
}

}  // namespace vorpa::deploy
