/*
 * Builds ZIP packages in memory, breaks them in chosen ways and checks the answer of
 * verify_package_archive. Archive bytes from build_zip go into a new file, which is opened
 * unshared and moved into the check together with the manifest records; success hands the open
 * file back, failure gives one message. Tests change copies of the entries, the records or both,
 * which decides whether the fault shows in the directory or only once the data is unpacked. Later
 * tests fix which failure wins when there are several, and that a failed check lets go of the
 * file.
 */
#include "deploy/package_verification.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/sha256.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;
using test::ZipTestEntry;

// Data that deflate packs well but not trivially, of the given size.
std::string sample_data(std::size_t size, char seed) {
    std::string data;
    data.reserve(size);
    // The values stay within 23 steps of the seed, and i / 13 shifts the pattern every 13 bytes so
    // it does not simply repeat. From 'a' it begins "ahovf". From 'k' (107) the sum can reach 129,
    // so treat the result as bytes, not text.
    for (std::size_t i = 0; data.size() < size; ++i) data += static_cast<char>(seed + (i * 7 + i / 13) % 23);
    return data;
}

// Size and digest describe the unpacked data, whatever method the archive stores it with.
ReleaseFile record_of(const std::string& path, const std::string& data) { return {path, data.size(), sha256_hex(data)}; }

class PackageVerification : public ::testing::Test {
protected:
    // A package of three files (one spanning several 64 KiB reads) and its manifest records.
    std::vector<ZipTestEntry> entries = {
        {.name = "vorpa.exe", .data = sample_data(1000, 'a')},
        {.name = "resources/update/update.exe", .data = sample_data(300, 'k'), .method = 0},
        {.name = "resources/app/data.bin", .data = sample_data(200000, 'A'), .unix_mode = 0100644},
    };
    // Records follow the entries as they are now, and record i describes entry i; the cases below
    // rely on these matching positions.
    std::vector<ReleaseFile> files() const {
        std::vector<ReleaseFile> out;
        for (const ZipTestEntry& e : entries) out.push_back(record_of(e.name, e.data));
        return out;
    }

    Result<platform::File> verify(const std::string& zip, const std::vector<ReleaseFile>& records, const CancelState& cancel) {
        // A new name for each call, because a package returned by an earlier call may still be
        // held open unshared.
        fs::path path = dir / ("package" + std::to_string(++count) + ".zip");
        test::write_file(path, zip);
        auto file = platform::File::open(path, {.access = platform::kAccessRead, .share = platform::kShareNone});
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which this
        // function cannot do.
        EXPECT_TRUE(file.ok());
        return verify_package_archive(std::move(*file), records, cancel);
    }
    Result<platform::File> verify(const std::string& zip, const std::vector<ReleaseFile>& records) {
        CancelState running;
        return verify(zip, records, running);
    }

    test::TempDir dir;
    int count = 0;
};

TEST_F(PackageVerification, AcceptsExactlyTheListedFilesAndHandsTheFileBack) {
    const std::string zip = test::build_zip(entries);
    auto verified = verify(zip, files());
    ASSERT_TRUE(verified.ok()) << verified.error();
    ASSERT_TRUE(verified->is_open());
    // The check has read through the file, so its position is set before reading again.
    ASSERT_TRUE(verified->seek(0).ok());
    // The limit is one byte above the expected size, so a longer file would not pass as equal.
    auto all = verified->read_all(zip.size() + 1);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all, zip);

    // Entry order need not follow the manifest; digests match in either case; ZIP64 fields and
    // MS-DOS and other hosts without a type are fine.
    std::vector<ZipTestEntry> reordered = {entries[2], entries[0], entries[1]};
    // Positions differ between the two lists: reordered[0] is data.bin and reordered[1] is
    // vorpa.exe, while records[0] is still vorpa.exe. Records are therefore matched by path.
    reordered[0].zip64 = true;
    reordered[1].dos_attributes = 0x20;  // archive bit only
    std::vector<ReleaseFile> records = files();
    // toupper is undefined for negative values, hence the cast to unsigned char.
    for (char& c : records[0].sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto again = verify(test::build_zip(reordered, {.zip64_end = true}), records);
    EXPECT_TRUE(again.ok()) << again.error();
}

TEST_F(PackageVerification, RefusesEveryDeparture) {
    const std::string kUnlisted = "ZIP 存在未列明或重复的文件";
    const std::string kData = "resources/app/data.bin";
    struct Case {
        const char* name;
        // Gets the archive entries and the manifest records, so a case can change one side or keep
        // both in agreement.
        std::function<void(std::vector<ZipTestEntry>&, std::vector<ReleaseFile>&)> change;
        std::string message;
    };
    // A difference between directory and manifest is found without unpacking and gives the type or
    // size message. Where both agree on a wrong size, the data itself has to show it.
    const std::vector<Case> cases = {
        {"extra file", [](auto& e, auto&) { e.push_back({.name = "resources/extra.txt", .data = "x"}); }, kUnlisted},
        {"duplicate", [](auto& e, auto&) { e.push_back(e[0]); }, kUnlisted},
        {"directory entry", [](auto& e, auto&) { e.insert(e.begin(), {.name = "resources/", .data = "", .method = 0}); }, kUnlisted},
        {"other letter case", [](auto& e, auto&) { e[0].name = "Vorpa.exe"; }, kUnlisted},
        {"backslash", [](auto& e, auto&) { e[2].name = "resources\\app\\data.bin"; }, kUnlisted},
        {"missing file", [](auto& e, auto&) { e.pop_back(); }, "ZIP 缺少清单里的文件"},
        {"symbolic link", [](auto& e, auto&) { e[2].unix_mode = 0120777; }, "ZIP 文件类型或大小不符 " + kData},
        {"unix directory", [](auto& e, auto&) { e[2].unix_mode = 040755; }, "ZIP 文件类型或大小不符 " + kData},
        {"fifo", [](auto& e, auto&) { e[2].unix_mode = 010644; }, "ZIP 文件类型或大小不符 " + kData},
        {"dos directory", [](auto& e, auto&) { e[0].dos_attributes = 0x10; }, "ZIP 文件类型或大小不符 vorpa.exe"},
        {"listed size differs", [](auto&, auto& f) { f[2].size_bytes += 1; }, "ZIP 文件类型或大小不符 " + kData},
        {"listed digest differs", [](auto&, auto& f) { f[2].sha256[5] = f[2].sha256[5] == '0' ? '1' : '0'; },
         "解压后的文件指纹与清单不符 " + kData},
        {"wrong CRC", [](auto& e, auto&) { e[2].crc = 12345; }, "程序包解压或 CRC 校验失败"},
        {"damaged deflate data", [](auto& e, auto&) { e[2].compressed = test::deflate_raw(e[2].data).substr(0, 100); },
         "程序包解压或 CRC 校验失败"},
        // The directory and the manifest agree on a size the data does not have.
        {"data longer than listed",
         [](auto& e, auto& f) {
             // Both sides say 199999 while 200000 bytes come out, so the surplus byte is what
             // stops the check.
             e[2].declared_size = e[2].data.size() - 1;
             f[2].size_bytes = e[2].data.size() - 1;
         },
         "解压结果超过清单大小"},
        {"data shorter than listed",
         [](auto& e, auto& f) {
             // Both sides say 200001, but the data ends at 200000. CRC and digest still match
             // those bytes, so the length alone causes the refusal, under the digest message.
             e[2].declared_size = e[2].data.size() + 1;
             f[2].size_bytes = e[2].data.size() + 1;
         },
         "解压后的文件指纹与清单不符 " + kData},
        {"stored data longer than listed",
         [](auto& e, auto& f) {
             // The same overrun for an entry stored without compression: 299 listed, 300 present.
             e[1].declared_size = e[1].data.size() - 1;
             f[1].size_bytes = e[1].data.size() - 1;
         },
         "解压结果超过清单大小"},
        {"data shorter than listed with a wrong CRC",
         [](auto& e, auto& f) {
             e[2].declared_size = e[2].data.size() + 1;
             // With a short length and a wrong CRC together, the CRC failure is the one reported.
             e[2].crc = 99;
             f[2].size_bytes = e[2].data.size() + 1;
         },
         "程序包解压或 CRC 校验失败"},
        {"encrypted entry", [](auto& e, auto&) { e[1].extra_flags = 1; }, "程序包无法解压"},
        {"unsupported method", [](auto& e, auto&) { e[1].method = 12; }, "程序包无法解压"},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, so changes do not add up.
        std::vector<ZipTestEntry> changed = entries;
        std::vector<ReleaseFile> records = files();
        c.change(changed, records);
        auto verified = verify(test::build_zip(changed), records);
        ASSERT_FALSE(verified.ok()) << c.name;
        EXPECT_EQ(verified.error(), c.message) << c.name;
    }
}

// Many entries are checked at once; the answer is still that of the first failing entry in
// directory order, whichever failure comes first in time.
TEST_F(PackageVerification, TheFirstFailingEntryInDirectoryOrderDecides) {
    std::vector<ZipTestEntry> many;
    // Every third entry is large, 16 of the 48, so a small entry further on can finish its check
    // well before a large one ahead of it.
    for (int i = 0; i < 48; ++i)
        many.push_back({.name = "resources/app/file" + std::to_string(i) + ".bin",
                        .data = sample_data(i % 3 == 0 ? 150000 : 3000, static_cast<char>('A' + i % 20))});
    // The parameter hides the fixture's member of the same name; the records here are those of the
    // list passed in.
    auto records_of = [](const std::vector<ZipTestEntry>& entries) {
        std::vector<ReleaseFile> out;
        for (const ZipTestEntry& e : entries) out.push_back(record_of(e.name, e.data));
        return out;
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<ZipTestEntry>&, std::vector<ReleaseFile>&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        // A large entry early fails its digest; small ones after it fail faster.
        {"digest before unlisted and CRC",
         [](auto& e, auto& f) {
             // Swapping '0' for '1', or another digit for '0', is sure to change the digest and
             // keeps it valid hexadecimal.
             f[3].sha256[0] = f[3].sha256[0] == '0' ? '1' : '0';
             e[30].name = "resources/app/unlisted.bin";
             e[35].crc = 7;
         },
         "解压后的文件指纹与清单不符 resources/app/file3.bin"},
        {"unlisted before damaged data",
         [](auto& e, auto&) {
             // The rename also leaves file20.bin without an entry, yet the unlisted name is
             // reported, not the missing file.
             e[20].name = "resources/app/unlisted.bin";
             e[33].compressed = test::deflate_raw(e[33].data).substr(0, 50);
         },
         "ZIP 存在未列明或重复的文件"},
        {"CRC before a second copy",
         [](auto& e, auto&) {
             // Entry 9 is large and its CRC is known only after unpacking 150000 bytes, while the
             // repeated name at 40 can be seen from the directory alone. The lower position still
             // decides.
             e[9].crc = 99;
             e[40] = e[1];
         },
         "程序包解压或 CRC 校验失败"},
        {"size before unsupported method",
         [](auto& e, auto& f) {
             f[12].size_bytes += 1;
             e[20].method = 12;
         },
         "ZIP 文件类型或大小不符 resources/app/file12.bin"},
        {"unopenable before everything else",
         [](auto& e, auto& f) {
             // The faults sit at both ends of the archive, positions 0 and 47, with a digest fault
             // at 2 between them.
             e[0].method = 12;
             f[2].sha256[0] = f[2].sha256[0] == '0' ? '1' : '0';
             e[47].crc = 1;
         },
         "程序包无法解压"},
    };
    // The unchanged package must pass, otherwise the refusals below would prove nothing about the
    // changes.
    ASSERT_TRUE(verify(test::build_zip(many), records_of(many)).ok());
    for (const Case& c : cases) {
        std::vector<ZipTestEntry> changed = many;
        std::vector<ReleaseFile> records = records_of(many);
        c.change(changed, records);
        auto verified = verify(test::build_zip(changed), records);
        ASSERT_FALSE(verified.ok()) << c.name;
        EXPECT_EQ(verified.error(), c.message) << c.name;
    }
}

TEST_F(PackageVerification, NotAZipArchive) {
    const std::string zip = test::build_zip(entries);
    // A ZIP reader finds the directory through a record at the end of the file, which both cuts
    // damage, even the one of 5 bytes. The last archive is whole but names another disk, as a
    // split archive would.
    for (const std::string& bytes : {std::string(), std::string("PK"), zip.substr(0, zip.size() / 2),
                                     zip.substr(0, zip.size() - 5), test::build_zip(entries, {.disk = 1})}) {
        auto verified = verify(bytes, files());
        ASSERT_FALSE(verified.ok()) << bytes.size();
        EXPECT_EQ(verified.error(), "程序包不是有效 ZIP") << bytes.size();
    }
}

TEST_F(PackageVerification, ACancelStopsBeforeTheFirstEntry) {
    CancelState cancel;
    // The package is valid, so the cancel is the one possible reason for the refusal.
    ASSERT_TRUE(cancel.request_cancel());
    auto verified = verify(test::build_zip(entries), files(), cancel);
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), "已取消操作");
}

TEST_F(PackageVerification, AFailedCheckClosesThePackage) {
    fs::path path = dir / "held.zip";
    test::write_file(path, test::build_zip({entries[0]}));
    // Opened unshared, so the second unshared open at the end can succeed only after the check has
    // closed this one.
    auto file = platform::File::open(path, {.access = platform::kAccessRead, .share = platform::kShareNone});
    ASSERT_TRUE(file.ok());
    // One entry stands against three records: vorpa.exe is in order and the other two files are
    // missing. The temporary cancel state lives until the call has returned.
    auto verified = verify_package_archive(std::move(*file), files(), CancelState{});
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error(), "ZIP 缺少清单里的文件");
    // Nobody holds it any more.
    EXPECT_TRUE(platform::File::open(path, {.access = platform::kAccessRead, .share = platform::kShareNone}).ok());
}

}  // namespace
}  // namespace vorpa::deploy
