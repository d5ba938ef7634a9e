/*
 * Builds small archives in memory, many of them wrong on purpose, and checks the data or the exact
 * error that reading them gives. Most tests pass the bytes of build_zip to open_bytes, which
 * writes them to a file and opens it as an archive, and then pull entries by index until a read
 * returns 0 or fails. Faults in the end record or the directory must show when the archive opens.
 * An unsupported method, encryption or impossible sizes show when the entry opens, and damaged
 * data only while it is read.
 */
#include "transaction/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>

#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "core/path_text.h"
#include "support/links.h"

namespace vorpa::zip {
namespace {

namespace fs = std::filesystem;
using test::build_zip;
using test::TempDir;
using test::ZipTestEntry;
using test::ZipTestOptions;

class ZipReaderTest : public ::testing::Test {
protected:
    // Each call writes a new file, archive1.zip, archive2.zip and so on, because an archive
    // returned earlier may still hold its own file open. An error from the file is turned into its
    // text, so both kinds of failure reach the test as one Result type.
    Result<ZipArchive> open_bytes(const std::string& bytes) {
        fs::path path = tmp_ / ("archive" + std::to_string(++count_) + ".zip");
        test::write_file(path, bytes);
        auto file = platform::File::open(path, {.access = platform::kAccessRead, .share = platform::kShareRead});
        if (!file) return fail(file.error().text());
        return ZipArchive::open(std::move(*file));
    }

    // Reads an entry through a buffer of `chunk` bytes: the data, or the first error.
    static Result<std::string> read_entry(ZipArchive& archive, std::size_t index, std::size_t chunk = 8192) {
        // The macro returns the error from this function, so a failed open or read becomes the
        // result.
        VORPA_ASSIGN_OR_RETURN(ZipEntryReader reader, archive.open_entry(index));
        std::string data;
        std::vector<char> buffer(chunk);
        for (;;) {
            VORPA_ASSIGN_OR_RETURN(std::size_t n, reader.read(buffer.data(), buffer.size()));
            // Only a read of 0 ends the loop. Stopping at the declared size could miss the checks
            // that the reader makes at the end of the entry.
            if (n == 0) return data;
            data.append(buffer.data(), n);
        }
    }

    // The same size and seed give the same text again, so a test can rebuild its expected data
    // instead of keeping it.
    static std::string compressible(std::size_t size, unsigned seed = 1) {
        std::mt19937 rng(seed);
        std::string s;
        s.reserve(size);
        while (s.size() < size) {
            // Runs and repeats so that deflate emits long back-references.
            std::string word(1 + rng() % 12, static_cast<char>('a' + rng() % 26));
            // The last word is cut so that the size is exact: with 8 of 10 bytes filled, "ccccc"
            // adds only "cc". A draw of 0 repeats skips the word, and the outer loop draws
            // another.
            for (unsigned r = rng() % 40; r > 0 && s.size() < size; --r) s += word.substr(0, size - s.size());
        }
        return s;
    }

    TempDir tmp_;
    int count_ = 0;
};

TEST_F(ZipReaderTest, ReadsStoredAndDeflatedEntriesWithTheirMetadata) {
    std::string big = compressible(300000);
    auto archive = open_bytes(build_zip({
        {.name = "dir/", .data = "", .method = 0, .unix_mode = 040755},
        {.name = "dir/stored.txt", .data = "hello", .method = 0, .unix_mode = 0100644},
        {.name = "dir/big.bin", .data = big},
        {.name = "windows.txt", .data = "from windows", .dos_attributes = 0x20},
        {.name = "empty", .data = ""},
    }));
    ASSERT_TRUE(archive.ok()) << archive.error();
    ASSERT_EQ(archive->size(), 5u);
    EXPECT_TRUE(archive->entry(0).is_directory());
    EXPECT_EQ(archive->entry(0).unix_mode, 040755u);
    EXPECT_EQ(archive->entry(1).unix_mode, 0100644u);
    // The entry was built with DOS attributes and no Unix mode, so the mode must be absent and not
    // zero.
    EXPECT_FALSE(archive->entry(3).unix_mode.has_value());
    EXPECT_EQ(archive->entry(2).uncompressed_size, big.size());

    // The fallback text keeps a failed read apart from an entry that is really empty.
    EXPECT_EQ(read_entry(*archive, 0).value_or("<error>"), "");
    EXPECT_EQ(read_entry(*archive, 1).value_or("<error>"), "hello");
    EXPECT_EQ(read_entry(*archive, 3).value_or("<error>"), "from windows");
    EXPECT_EQ(read_entry(*archive, 4).value_or("<error>"), "");
    // Tiny and odd buffers: output must continue correctly when inflate stops mid-copy.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{8192}, std::size_t{1} << 20}) {
        // A buffer of one byte forces at least 300000 reads, while the largest one has room for
        // the whole entry in a single read.
        auto data = read_entry(*archive, 2, chunk);
        ASSERT_TRUE(data.ok()) << chunk << ": " << data.error();
        EXPECT_TRUE(*data == big) << chunk;
    }
}

TEST_F(ZipReaderTest, DecodesNamesByTheUtf8FlagOrCodePage437) {
    // The first name is written in code page 437, where 0x82 is é, 0x81 is ü and 0xE1 is ß. The
    // literal is split after \x81 because the following "be" would be read as more hex digits.
    auto archive = open_bytes(build_zip({
        {.name = "caf\x82/\x81" "ber\xE1", .data = "x", .utf8 = false},
        {.name = "柏舟/资源.dll", .data = "y"},
        {.name = "bad\xFFutf8", .data = "z"},
    }));
    ASSERT_TRUE(archive.ok()) << archive.error();
    EXPECT_EQ(archive->entry(0).name, "café/überß");
    EXPECT_EQ(archive->entry(1).name, "柏舟/资源.dll");
    // A byte that is not valid UTF-8 becomes the replacement character; the archive still opens.
    EXPECT_EQ(archive->entry(2).name, "bad\uFFFDutf8");
    EXPECT_EQ(decode_cp437("\xB0\xFE\xFF"), "\u2591\u25A0\u00A0");
}

TEST_F(ZipReaderTest, KeepsANulInTheName) {
    // The length is given because a plain literal would end at the NUL. A reader that cut the name
    // there would report "a", a different path from the one in the archive.
    auto archive = open_bytes(build_zip({{.name = std::string("a\0b", 3), .data = "x"}}));
    ASSERT_TRUE(archive.ok()) << archive.error();
    EXPECT_EQ(archive->entry(0).name, std::string("a\0b", 3));
}

TEST_F(ZipReaderTest, ReadsZip64RecordsAndExtraFields) {
    std::string data = compressible(5000, 7);
    // Mixes entries with and without ZIP64 fields in one archive. The comment lies behind the end
    // record, so the reader cannot expect that record in the last 22 bytes of the file.
    auto archive = open_bytes(build_zip({{.name = "a.bin", .data = data, .zip64 = true},
                                         {.name = "b.txt", .data = "plain", .method = 0, .zip64 = true},
                                         {.name = "c.txt", .data = "classic"}},
                                        {.zip64_end = true, .comment = "archive comment"}));
    ASSERT_TRUE(archive.ok()) << archive.error();
    ASSERT_EQ(archive->size(), 3u);
    EXPECT_EQ(archive->entry(0).uncompressed_size, data.size());
    EXPECT_EQ(read_entry(*archive, 0).value_or("<error>"), data);
    EXPECT_EQ(read_entry(*archive, 1).value_or("<error>"), "plain");
    EXPECT_EQ(read_entry(*archive, 2).value_or("<error>"), "classic");
}

// The label only names the case when a check fails; the message must match the reader's error
// exactly.
struct BrokenArchive {
    const char* what;
    std::string bytes;
    std::string message;
};

TEST_F(ZipReaderTest, RefusesArchivesItCannotReadSafely) {
    std::string good = build_zip({{.name = "a", .data = "x"}});
    // An end record without a comment takes 22 bytes. This drops the 10 bytes before it, the tail
    // of the central directory, and puts the record back. For N bytes the parts are 0 to N-32 and
    // N-22 to N, so the record still describes a directory 10 bytes longer than the one present.
    std::string truncated_directory = good.substr(0, good.size() - 22 - 10) + good.substr(good.size() - 22);
    const BrokenArchive cases[] = {
        {"empty file", "", "不是ZIP文件（找不到中央目录结尾）"},
        {"plain text", std::string(100, 'x'), "不是ZIP文件（找不到中央目录结尾）"},
        {"garbage after the end record", build_zip({{.name = "a", .data = "x"}}, {.trailing = "junk"}),
         "不是ZIP文件（找不到中央目录结尾）"},
        {"multi-disk", build_zip({{.name = "a", .data = "x"}}, {.disk = 1}), "不支持分卷ZIP"},
        {"multi-disk ZIP64", build_zip({{.name = "a", .data = "x"}}, {.zip64_end = true, .disk = 2}), "不支持分卷ZIP"},
        {"directory cut short", truncated_directory, "ZIP中央目录位置无效"},
    };
    for (const auto& c : cases) {
        auto archive = open_bytes(c.bytes);
        ASSERT_FALSE(archive.ok()) << c.what;
        EXPECT_EQ(archive.error(), c.message) << c.what;
    }
}

TEST_F(ZipReaderTest, RefusesEncryptedEntriesAndOtherMethodsAtOpen) {
    // Bit 0 of the flags marks an encrypted entry, and method 12 is bzip2.
    auto archive = open_bytes(build_zip({
        {.name = "secret", .data = "x", .method = 0, .extra_flags = 1},
        {.name = "bzip2", .data = "x", .method = 12},
        {.name = "fine", .data = "x"},
    }));
    // The refusal belongs to the single entry: the archive opens, and the third entry stays
    // readable beside the other two.
    ASSERT_TRUE(archive.ok()) << archive.error();
    auto secret = archive->open_entry(0);
    ASSERT_FALSE(secret.ok());
    EXPECT_EQ(secret.error(), "不支持加密的ZIP条目: secret");
    auto bzip2 = archive->open_entry(1);
    ASSERT_FALSE(bzip2.ok());
    EXPECT_EQ(bzip2.error(), "不支持的压缩方法 12: bzip2");
    EXPECT_TRUE(archive->open_entry(2).ok());
    // Index 3 is one past the last entry and must give an error result.
    EXPECT_FALSE(archive->open_entry(3).ok());
}

TEST_F(ZipReaderTest, ChecksCrcAndSizeAtTheEndOfEachEntry) {
    std::string data = compressible(100000, 3);
    // Real deflate data of the same text, which the cases below cut in half or put behind bad
    // bytes.
    std::string packed = test::deflate_raw(data);
    struct Case {
        const char* what;
        ZipTestEntry entry;
        std::string message;
    };
    // Each case changes one property of a valid entry, and the directory stays readable, so the
    // error can come only from reading. In the damaged case the first byte is 0xFF: its lowest bit
    // marks the last block and the next two bits give type 3, which deflate reserves, hence
    // "invalid block type".
    const Case cases[] = {
        {"wrong CRC, deflate", {.name = "a", .data = data, .crc = 1234}, "CRC校验失败: a"},
        {"wrong CRC, stored", {.name = "a", .data = "abc", .method = 0, .crc = 1234}, "CRC校验失败: a"},
        {"truncated deflate", {.name = "a", .data = data, .compressed = packed.substr(0, packed.size() / 2)},
         "压缩数据被截断: a"},
        {"deflate bomb: declared size too small", {.name = "a", .data = data, .declared_size = 1000},
         "解压后的大小超过目录中的大小: a"},
        {"empty declared, data present", {.name = "a", .data = data, .declared_size = 0},
         "解压后的大小超过目录中的大小: a"},
        {"declared size too large", {.name = "a", .data = data, .declared_size = data.size() + 1},
         "解压后的大小与目录不符: a"},
        {"damaged deflate", {.name = "a", .data = data, .compressed = std::string("\xff\xff\xff\xff", 4) + packed},
         "压缩数据损坏: a: invalid block type"},
    };
    for (const auto& c : cases) {
        auto archive = open_bytes(build_zip({c.entry}));
        ASSERT_TRUE(archive.ok()) << c.what << ": " << archive.error();
        auto reader = archive->open_entry(0);
        ASSERT_TRUE(reader.ok()) << c.what << ": " << reader.error();
        char buffer[8192];
        std::uint64_t total = 0;
        // Declared outside the loop because the error that ends it is checked afterwards. An entry
        // that wrongly passed would leave 0 here and fail the next assertion.
        Result<std::size_t> n = std::size_t{0};
        while ((n = reader->read(buffer, sizeof buffer)).ok() && *n > 0) total += *n;
        ASSERT_FALSE(n.ok()) << c.what;
        EXPECT_EQ(n.error(), c.message) << c.what;
        // Never more than declared, and the error sticks.
        EXPECT_LE(total, archive->entry(0).uncompressed_size) << c.what;
        auto again = reader->read(buffer, sizeof buffer);
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error(), c.message);
    }
}

TEST_F(ZipReaderTest, WithoutTheSizeBoundTheStreamEndDecidesAndTheCallerCounts) {
    std::string data = compressible(100000, 5);
    auto archive = open_bytes(build_zip({
        {.name = "longer", .data = data, .declared_size = 1000},
        {.name = "shorter", .data = data, .declared_size = data.size() + 50},
        {.name = "crc", .data = data, .crc = 99},
        {.name = "stored", .data = "abcdef", .method = 0, .declared_size = 2},
    }));
    ASSERT_TRUE(archive.ok()) << archive.error();
    // The same loop as read_entry, but the declared size no longer limits the output. The caller
    // has to keep its own limit.
    auto read_unbound = [&](std::size_t index) -> Result<std::string> {
        VORPA_ASSIGN_OR_RETURN(ZipEntryReader reader, archive->open_entry(index, ZipEntryBound::StreamEnd));
        std::string out;
        char buffer[65536];
        for (;;) {
            VORPA_ASSIGN_OR_RETURN(std::size_t n, reader.read(buffer, sizeof buffer));
            if (n == 0) return out;
            out.append(buffer, n);
        }
    };
    // The entry declares 1000 bytes, yet all 100000 arrive. The second entry declares 50 too many
    // and still ends without an error.
    EXPECT_EQ(read_unbound(0).value_or("<error>"), data);
    EXPECT_EQ(read_unbound(1).value_or("<error>"), data);
    // The checksum is still compared in this mode; only the size check is dropped.
    EXPECT_EQ(read_unbound(2).error(), "CRC校验失败: crc");
    // All six bytes come back although 2 are declared. With the default bound such an entry is
    // refused when it is opened.
    EXPECT_EQ(read_unbound(3).value_or("<error>"), "abcdef");
    // A caller that stops at its own bound gets no more than one chunk past it.
    auto reader = archive->open_entry(0, ZipEntryBound::StreamEnd);
    ASSERT_TRUE(reader.ok());
    char chunk[4096];
    std::uint64_t total = 0;
    // The loop goes on while the total is at most 1000, and one read adds at most 4096, so the
    // total cannot pass 5096. The entry holds 100000 bytes, so its end is not reached before the
    // loop stops.
    while (total <= archive->entry(0).uncompressed_size) {
        auto n = reader->read(chunk, sizeof chunk);
        ASSERT_TRUE(n.ok() && *n > 0);
        total += *n;
    }
    EXPECT_LE(total, 1000u + sizeof chunk);
}

TEST_F(ZipReaderTest, ReportsHostSystemAndExternalAttributes) {
    auto archive = open_bytes(build_zip({{.name = "u", .data = "x", .unix_mode = 0100755, .dos_attributes = 0x20},
                                         {.name = "d/", .data = "", .dos_attributes = 0x10}}));
    ASSERT_TRUE(archive.ok()) << archive.error();
    EXPECT_EQ(archive->entry(0).host_system, 3);
    // The Unix mode fills the upper 16 bits and the DOS attributes the low byte: octal 0100755 is
    // 0x81ED, which makes 0x81ED0020. Host system 3 stands for Unix and 0 for DOS.
    EXPECT_EQ(archive->entry(0).external_attributes, (0100755u << 16) | 0x20u);
    EXPECT_EQ(archive->entry(1).host_system, 0);
    EXPECT_EQ(archive->entry(1).external_attributes, 0x10u);
    EXPECT_FALSE(archive->entry(1).unix_mode.has_value());
}

TEST_F(ZipReaderTest, StoredEntryWithDifferentSizesIsRefused) {
    // Stored data is not compressed, so both sizes must agree. Here they are 3 and 2, and the
    // entry is refused before a byte is read.
    auto archive = open_bytes(build_zip({{.name = "a", .data = "abc", .method = 0, .declared_size = 2}}));
    ASSERT_TRUE(archive.ok()) << archive.error();
    auto reader = archive->open_entry(0);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), "存储条目的大小不一致: a");
}

TEST_F(ZipReaderTest, EntryDataPastTheEndOfTheFileIsRefusedAtOpen) {
    // Declares more compressed bytes than the file holds: the sizes are patched in place.
    std::string bytes = build_zip({{.name = "a", .data = "abc", .method = 0}});
    std::string central_sig("PK\x01\x02", 4);
    // The archive has one entry, so the first match is its directory header. Its local header
    // starts at byte 0 of the file.
    std::size_t central = bytes.find(central_sig);
    for (std::size_t field : {std::size_t{18}, std::size_t{22}}) {  // local csize, usize
        // The sizes are little-endian, so 00 00 01 with the untouched fourth byte 00 makes 65536,
        // far more than the 3 bytes stored. Both sizes get the same value in both headers;
        // otherwise the check for unequal stored sizes would answer first.
        bytes[field] = '\x00';
        bytes[field + 1] = '\x00';
        bytes[field + 2] = '\x01';
    }
    for (std::size_t field : {central + 20, central + 24}) {
        bytes[field] = '\x00';
        bytes[field + 1] = '\x00';
        bytes[field + 2] = '\x01';
    }
    auto archive = open_bytes(bytes);
    ASSERT_TRUE(archive.ok()) << archive.error();
    auto reader = archive->open_entry(0);
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error(), "ZIP条目数据越过文件结尾: a");
}

#ifndef _WIN32  // Info-ZIP and its shell are tools of the Linux host
TEST_F(ZipReaderTest, ReadsWhatInfoZipWrites) {
    // Info-ZIP with Unix modes, a stored symbolic link and a data descriptor (streamed input).
    fs::path src = tmp_ / "src";
    fs::create_directories(src / "sub");
    test::write_file(src / "sub" / "file.txt", compressible(50000, 9));
    ASSERT_TRUE(test::make_symlink("sub/file.txt", src / "link"));
    // The archive goes beside the packed directory, so it does not pack itself. With -y the link
    // is stored as a link instead of the file it points to. The second zip adds its standard input
    // under the name "-". The && chain turns a failed step into a nonzero status.
    std::string cmd = "cd '" + src.string() + "' && zip -q -r -y ../info.zip sub link && printf streamed | zip -q ../info.zip -";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto file = platform::File::open(tmp_ / "info.zip", {.access = platform::kAccessRead});
    ASSERT_TRUE(file.ok());
    auto archive = ZipArchive::open(std::move(*file));
    ASSERT_TRUE(archive.ok()) << archive.error();
    // Looked up by name, so the test does not depend on the order in which zip wrote the entries.
    std::map<std::string, std::size_t> by_name;
    for (std::size_t i = 0; i < archive->size(); ++i) by_name[archive->entry(i).name] = i;
    // These counts come before the lookups below because operator[] would add a missing name with
    // index 0 and so test the wrong entry.
    ASSERT_EQ(by_name.count("sub/"), 1u);
    ASSERT_EQ(by_name.count("sub/file.txt"), 1u);
    ASSERT_EQ(by_name.count("link"), 1u);
    ASSERT_EQ(by_name.count("-"), 1u);
    EXPECT_TRUE(archive->entry(by_name["link"]).is_symlink());
    EXPECT_FALSE(archive->entry(by_name["sub/file.txt"]).is_symlink());
    EXPECT_EQ(read_entry(*archive, by_name["sub/file.txt"]).value_or("<error>"), compressible(50000, 9));
    // The data of a stored link is the text of its target.
    EXPECT_EQ(read_entry(*archive, by_name["link"]).value_or("<error>"), "sub/file.txt");
    EXPECT_EQ(read_entry(*archive, by_name["-"]).value_or("<error>"), "streamed");
}
#endif

TEST_F(ZipReaderTest, ArchiveCanMoveWhileTheDirectoryStaysValid) {
    auto archive = open_bytes(build_zip({{.name = "a", .data = "payload"}}));
    ASSERT_TRUE(archive.ok()) << archive.error();
    // The entry is opened only after the move, so the new object must have taken over both the
    // directory and the open file.
    ZipArchive moved = std::move(*archive);
    EXPECT_EQ(read_entry(moved, 0).value_or("<error>"), "payload");
    EXPECT_EQ(zip_error_context("读取程序包", "CRC校验失败: a"), "读取程序包: CRC校验失败: a");
}

}  // namespace
}  // namespace vorpa::zip
