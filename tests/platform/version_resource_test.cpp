/*
 * Checks how a program's product version is read and turned into a version number. Blocks are
 * built in memory, then queried directly or wrapped as an ELF section or a PE resource and read
 * from a file; either way the same version must come out. installed_app_version goes further: it
 * reads vorpa.exe in a directory and parses the text, with an empty optional when there is no
 * program there. The last tests feed damaged blocks and files, where a failure has to end in the
 * ordinary no-version message.
 */
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "core/utf16.h"
#include "platform/system_queries.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "support/version_block.h"

namespace vorpa::platform {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// The one message for a missing file, a file without a block, another product and a damaged block:
// the reader does not tell callers which it was.
const std::string kNoVersion = "目标文件没有可核实的 Vorpa 产品版本";

void install_program(const fs::path& dir, const std::string& bytes) {
    fs::create_directories(dir);
    test::write_file(dir / "vorpa.exe", bytes);
}

TEST(VersionResource, QueriesStringsAndTheTranslationTable) {
    test::VersionInfoLayout layout;
    // An entry holds the language in its low half and the code page in its high half, while a
    // table's key writes the language first: 0x04B00804 belongs to 080404b0.
    layout.translations = {0x04B00804, 0x04B00409};
    layout.tables = {{"080404B0", {{"ProductName", "柏舟AI"}, {"ProductVersion", "2.0.0"}}},
                   {"040904b0", {{"ProductName", "Other"}}}};
    std::string block = test::build_version_block(layout);
    // Steps of the path match without regard to case: the table stored as 080404B0 is found as
    // 080404b0, and productname finds ProductName.
    EXPECT_EQ(query_version_string(block, "\\StringFileInfo\\080404b0\\ProductVersion"), "2.0.0");
    EXPECT_EQ(query_version_string(block, "\\stringfileinfo\\080404B0\\productname"), "柏舟AI");
    EXPECT_EQ(query_version_string(block, "\\StringFileInfo\\040904b0\\ProductName"), "Other");
    EXPECT_FALSE(query_version_string(block, "\\StringFileInfo\\040904b0\\ProductVersion"));
    EXPECT_FALSE(query_version_string(block, "\\StringFileInfo\\0409"));
    auto table = query_version_value(block, "\\VarFileInfo\\Translation", 1);
    ASSERT_TRUE(table);
    EXPECT_EQ(*table, std::string("\x04\x08\xb0\x04\x09\x04\xb0\x04", 8));
    // A lone backslash asks for the block's root value, the fixed file information: 13 fields of 4
    // bytes, 52 in all.
    auto fixed = query_version_value(block, "\\", 1);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->size(), 52u);
}

TEST(VersionResource, ProductVersionRule) {
    struct Case {
        const char* what;
        test::VersionInfoLayout layout;
        std::optional<std::string> version;  // none: the no-version message
    };
    // The candidates are the block's own translations in their order, then 040904b0, 040904e4 and
    // 04090000. A candidate counts when it holds both the expected product name and a version; one
    // of another product is passed over. The flag in the middle of a layout says whether the
    // translation table is written at all, which differs from an empty one.
    const std::vector<Case> cases = {
        {"plain", {{0x04B00409}, true, {{"040904b0", {{"ProductName", "柏舟AI"}, {"ProductVersion", " 1.2.3 "}}}}}, " 1.2.3 "},
        {"ascii case of the name is ignored", {{0x04B00409}, true, {{"040904b0", {{"ProductName", "柏舟ai"}, {"ProductVersion", "1.0.0"}}}}}, "1.0.0"},
        {"another product", {{0x04B00409}, true, {{"040904b0", {{"ProductName", "Vorpa"}, {"ProductVersion", "1.0.0"}}}}}, std::nullopt},
        {"name without version", {{0x04B00409}, true, {{"040904b0", {{"ProductName", "柏舟AI"}}}}}, std::nullopt},
        {"own translation first",
         {{0x04B00804, 0x04B00409}, true,
          {{"040904b0", {{"ProductName", "柏舟AI"}, {"ProductVersion", "1.0.0"}}},
           {"080404b0", {{"ProductName", "柏舟AI"}, {"ProductVersion", "2.0.0"}}}}},
         "2.0.0"},
        {"translation without a table falls back to 040904b0",
         {{0x04B00804}, true, {{"040904b0", {{"ProductName", "柏舟AI"}, {"ProductVersion", "1.5.0"}}}}}, "1.5.0"},
        {"no translation table at all", {{}, false, {{"040904e4", {{"ProductName", "柏舟AI"}, {"ProductVersion", "1.6.0"}}}}}, "1.6.0"},
        {"third fallback", {{}, true, {{"04090000", {{"ProductName", "柏舟AI"}, {"ProductVersion", "1.7.0"}}}}}, "1.7.0"},
        {"other tables are not searched", {{}, true, {{"041104b0", {{"ProductName", "柏舟AI"}, {"ProductVersion", "1.8.0"}}}}}, std::nullopt},
        {"first qualifying candidate wins over a later one",
         {{0x04B00804}, true,
          {{"080404b0", {{"ProductName", "Other"}, {"ProductVersion", "9.0.0"}}},
           {"040904b0", {{"ProductName", "柏舟AI"}, {"ProductVersion", "1.9.0"}}}}},
         "1.9.0"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        std::string block = test::build_version_block(c.layout);
        auto from_block = product_version_from_block(block);
        // The same through a file, in both containers.
        test::write_file(dir / "elf", test::elf_with_version_section(block));
        test::write_file(dir / "pe", test::pe_with_version_resource(block));
        for (auto result : {from_block, read_product_version(dir / "elf"), read_product_version(dir / "pe")}) {
            if (c.version) {
                ASSERT_TRUE(result.ok()) << c.what << ": " << result.error();
                // The text is compared as stored: " 1.2.3 " keeps its spaces, and trimming is left
                // to installed_version_from_text.
                EXPECT_EQ(*result, *c.version) << c.what;
            } else {
                ASSERT_FALSE(result.ok()) << c.what;
                EXPECT_EQ(result.error(), kNoVersion) << c.what;
            }
        }
    }
}

TEST(VersionResource, FilesWithoutAResource) {
    TempDir dir;
    test::write_file(dir / "text", "just text");
    test::write_file(dir / "empty", "");
    fs::create_directories(dir / "folder");
    for (const char* name : {"text", "empty", "folder", "missing"}) {
        auto result = read_product_version(dir / name);
        ASSERT_FALSE(result.ok()) << name;
        EXPECT_EQ(result.error(), kNoVersion) << name;
    }
}

#ifndef _WIN32  // a Windows program carries the block as its RT_VERSION resource
// The section can be added to a real, linked program with the usual tools.
TEST(VersionResource, ReadsTheSectionOfARealProgram) {
    // The shell's command -v exits with 0 when the tool exists, so a machine without it skips the
    // test instead of failing it.
    if (std::system("command -v objcopy > /dev/null 2>&1") != 0) GTEST_SKIP() << "objcopy not installed";
    TempDir dir;
    test::write_file(dir / "block", test::product_version_block("柏舟AI", "3.1.4"));
    // objcopy with one file name rewrites that file in place, so it works on a copy and not on the
    // running test program.
    fs::copy_file("/proc/self/exe", dir / "program");
    std::string command = "objcopy --add-section .vorpa_version=" + (dir / "block").string() + " " + (dir / "program").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto version = read_product_version(dir / "program");
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_EQ(*version, "3.1.4");
    // The unchanged program has no such section.
    EXPECT_EQ(read_product_version("/proc/self/exe").error(), kNoVersion);
}
#else
// A real program's RT_VERSION resource, as the resource compiler writes it (the test product's).
TEST(VersionResource, ReadsTheResourceOfARealProgram) {
    TempDir dir;
    fs::copy_file(VORPA_TEST_PRODUCT, dir / "vorpa.exe");
    auto version = read_product_version(dir / "vorpa.exe");
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_EQ(*version, "1.4.2.0");
    EXPECT_EQ(**installed_app_version(dir.path()), (SemVer{1, 4, 2, "", ""}));
    // The test program itself carries no version block.
    EXPECT_EQ(read_product_version(*current_executable_path()).error(), kNoVersion);
}
#endif

TEST(InstalledAppVersion, VersionTextRule) {
    struct Case {
        const char* text;
        std::optional<SemVer> version;  // none: "无法读取已安装的 Vorpa 版本"
    };
    // Space at both ends is trimmed, including the wide U+3000, and a fourth part of .0 after
    // three plain numbers is dropped. In 1.4.2-rc.1.0 the .0 belongs to the label and stays. The
    // largest number is 2^64 - 1; the next one, ending in 616, is refused instead of wrapping.
    const Case cases[] = {
        {"1.4.2.0", SemVer{1, 4, 2, "", ""}},
        {"1.4.2", SemVer{1, 4, 2, "", ""}},
        {" 1.2.3 ", SemVer{1, 2, 3, "", ""}},
        {"\u3000\t1.2.3\n", SemVer{1, 2, 3, "", ""}},
        {"1.4.2-rc.1", SemVer{1, 4, 2, "rc.1", ""}},  // a pre-release keeps its whole label
        {"1.4.2-rc.1.0", SemVer{1, 4, 2, "rc.1.0", ""}},
        {"1.4.2+build.7", SemVer{1, 4, 2, "", "build.7"}},
        {"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0, "", ""}},
        {"1.4", std::nullopt},
        {"01.2.3", std::nullopt},
        {"1.02.3.0", std::nullopt},
        {"1.2.3.x", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto version = installed_version_from_text(c.text);
        if (c.version) {
            ASSERT_TRUE(version.ok()) << c.text;
            EXPECT_EQ(*version, *c.version) << c.text;
        } else {
            ASSERT_FALSE(version.ok()) << c.text;
            EXPECT_EQ(version.error(), "无法读取已安装的 Vorpa 版本") << c.text;
        }
    }
}

TEST(InstalledAppVersion, ReadsTheDirectorysProgram) {
    TempDir dir;
    install_program(dir / "app", test::elf_with_version_section(test::product_version_block("柏舟AI", "1.4.2.0")));
    auto version = installed_app_version(dir / "app");
    ASSERT_TRUE(version.ok()) << version.error();
    ASSERT_TRUE(version->has_value());
    EXPECT_EQ(**version, (SemVer{1, 4, 2, "", ""}));

    install_program(dir / "other", test::elf_with_version_section(test::product_version_block("Other", "1.0.0")));
    EXPECT_EQ(installed_app_version(dir / "other").error(), kNoVersion);

    // The product matches here, so reading succeeds and the two-part text fails one step later,
    // with the other message.
    install_program(dir / "bad", test::elf_with_version_section(test::product_version_block("柏舟AI", "1.4")));
    EXPECT_EQ(installed_app_version(dir / "bad").error(), "无法读取已安装的 Vorpa 版本");

    // No program: no version and no message.
    fs::create_directories(dir / "empty");
    EXPECT_FALSE(installed_app_version(dir / "empty")->has_value());
    EXPECT_FALSE(installed_app_version(dir / "missing")->has_value());
    fs::create_directories(dir / "folder" / "vorpa.exe");
    EXPECT_FALSE(installed_app_version(dir / "folder")->has_value());

    // A link to the program is followed; a dangling one is no program.
    fs::create_directories(dir / "linked");
    VORPA_ASSERT_SYMLINK(dir / "app" / "vorpa.exe", dir / "linked" / "vorpa.exe");
    EXPECT_EQ(**installed_app_version(dir / "linked"), (SemVer{1, 4, 2, "", ""}));
    fs::create_directories(dir / "dangling");
    VORPA_ASSERT_SYMLINK(dir / "nowhere", dir / "dangling" / "vorpa.exe");
    EXPECT_FALSE(installed_app_version(dir / "dangling")->has_value());
}

// ---- robustness: hostile resources never crash, loop or read out of bounds ----

std::string mutate(std::string bytes, std::mt19937& rng) {
    // An empty text has no valid index: size() - 1 would wrap around in at().
    if (bytes.empty()) return bytes;
    std::uniform_int_distribution<int> kind(0, 4);
    auto at = [&] { return std::uniform_int_distribution<std::size_t>(0, bytes.size() - 1)(rng); };
    int edits = std::uniform_int_distribution<int>(1, 4)(rng);
    // Truncation can leave nothing, so emptiness is tested again before each edit.
    for (int e = 0; e < edits && !bytes.empty(); ++e) {
        switch (kind(rng)) {
            case 0:  // truncate
                bytes.resize(at());
                break;
            case 1:  // flip a byte
                bytes[at()] = static_cast<char>(rng());
                break;
            case 2: {  // an extreme 16-bit length at an even offset
                static const std::uint16_t extremes[] = {0, 1, 5, 6, 7, 8, 0x7FFF, 0xFFFF};
                // The lengths in a block's header are 16-bit fields at even offsets, so the index
                // is rounded down, 7 to 6, to hit them whole. Values 5 to 7 lie around the six
                // bytes of the header.
                std::size_t i = at() & ~std::size_t(1);
                if (i + 1 < bytes.size()) {
                    std::uint16_t v = extremes[rng() % 8];
                    bytes[i] = static_cast<char>(v & 0xFF);
                    bytes[i + 1] = static_cast<char>(v >> 8);
                }
                break;
            }
            case 3: {  // an extreme 32-bit offset or size
                static const std::uint32_t extremes[] = {0, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x1000, 0x10};
                std::size_t i = at();
                if (i + 3 < bytes.size())
                    for (int b = 0; b < 4; ++b) bytes[i + b] = static_cast<char>((extremes[rng() % 6] >> (8 * b)) & 0xFF);
                break;
            }
            default: {  // duplicate a slice somewhere else
                // At most 63 bytes, and no more than remain: from 90 in a text of 100, a draw of
                // 40 is cut to 10. The draw may be 0, which changes nothing.
                std::size_t from = at(), len = std::min<std::size_t>(bytes.size() - from, rng() % 64);
                bytes.insert(at(), bytes.substr(from, len));
                break;
            }
        }
    }
    return bytes;
}

void expect_version_or_message(const Result<std::string>& result) {
    // Either outcome is right after a mutation, and the version's text may have changed too; what
    // is fixed is the message of a failure.
    if (!result.ok()) {
        EXPECT_EQ(result.error(), kNoVersion);
    }
}

TEST(VersionResourceRobustness, MutatedBlocksAndContainers) {
    // A fixed seed repeats the same series of mutations, so a failure can be reproduced with the
    // same standard library.
    std::mt19937 rng(20240611);
    test::VersionInfoLayout layout;
    layout.translations = {0x04B00804, 0x04B00409};
    layout.tables = {{"080404b0", {{"ProductName", "Other"}}},
                   {"040904b0", {{"CompanyName", "baizhou"}, {"ProductName", "柏舟AI"}, {"ProductVersion", "1.2.3"}}}};
    const std::string block = test::build_version_block(layout);
    const std::string elf = test::elf_with_version_section(block);
    const std::string pe = test::pe_with_version_resource(block);
    // Proves that the undamaged block is readable; otherwise the loop could be testing failures
    // alone.
    ASSERT_EQ(*product_version_from_block(block), "1.2.3");
    int read = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string b = mutate(block, rng);
        auto result = product_version_from_block(b);
        expect_version_or_message(result);
        read += result.ok();
        for (const std::string* container : {&elf, &pe}) {
            std::string file = mutate(*container, rng);
            if (auto found = find_version_block(file)) expect_version_or_message(product_version_from_block(*found));
        }
    }
    EXPECT_GT(read, 0);  // the mutations are not all fatal, so the reader really walks them
}

TEST(VersionResourceRobustness, DeepNestingAndDegenerateLengths) {
    // A chain of nested blocks each named like the path's first step.
    std::string nested;
    {
        std::string inner;
        // Each level adds 36 bytes: 6 of header and 30 of key, its terminating zero included,
        // which needs no padding. The length field has 16 bits, so level 1820 with 65520 bytes is
        // the last kept, and the loop stops at 65556, well short of 3000.
        for (int depth = 0; depth < 3000; ++depth) {
            std::string out(6, '\0');
            const char16_t key[] = u"StringFileInfo";
            for (char16_t c : key) out.push_back(static_cast<char>(c & 0xFF)), out.push_back(static_cast<char>(c >> 8));
            while (out.size() % 4) out.push_back('\0');
            out += inner;
            if (out.size() > 0xFFFF) break;
            // Total length in bytes, low byte first. Bytes 2 and 3 stay zero, as no level has a
            // value of its own, and byte 4 marks the block as text.
            out[0] = static_cast<char>(out.size() & 0xFF);
            out[1] = static_cast<char>(out.size() >> 8);
            out[4] = 1;
            inner = out;
        }
        nested = inner;
    }
    EXPECT_EQ(product_version_from_block(nested).error(), kNoVersion);
    // Zero lengths everywhere, a block claiming more than it has, and nothing at all.
    EXPECT_EQ(product_version_from_block(std::string(64, '\0')).error(), kNoVersion);
    // The explicit 6 keeps the zero bytes, at which a plain literal would be cut off.
    EXPECT_EQ(product_version_from_block(std::string("\xff\xff\x00\x00\x01\x00", 6)).error(), kNoVersion);
    EXPECT_EQ(product_version_from_block("").error(), kNoVersion);

    // A string whose length field passes the end of the block is absent, not read past it.
    std::string block = test::product_version_block("柏舟AI", "1.2.3");
    std::string key = utf8_to_utf16le("ProductVersion");
    std::size_t at = block.find(key);
    ASSERT_NE(at, std::string::npos);
    // The header before a key is three 16-bit fields: total length, value length and type. The
    // value length at offset 2 becomes 0x7FFF, low byte first, which is 32767 characters.
    std::size_t header = at - 6;
    block[header + 2] = '\xff';
    block[header + 3] = '\x7f';
    EXPECT_FALSE(query_version_string(block, "\\StringFileInfo\\040904b0\\ProductVersion"));
    // The product name is still intact, but without a version its table no longer qualifies.
    EXPECT_EQ(product_version_from_block(block).error(), kNoVersion);
}

}  // namespace
}  // namespace vorpa::platform
