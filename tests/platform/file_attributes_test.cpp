/*
 * Checks how attribute words, their debug text, file copies and replacing renames treat the
 * read-only mark and links. The tests work on real files in a fresh temporary directory and
 * compare against kNewFile, the word a newly written file has on the platform, so the same
 * expectations serve Windows and other systems. Copy failure is provoked through the fault points,
 * which are cleared again before the result is checked.
 */
#include <gtest/gtest.h>


#include "platform/fault_injection.h"
#include "platform/file_attributes.h"
#include "core/path_text.h"
#include "support/links.h"
#include <fmt/format.h>

#include "support/links.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

#ifdef _WIN32
// Windows marks every new file for archiving.
constexpr std::uint32_t kNewFile = 0x20;
#else
constexpr std::uint32_t kNewFile = kFileAttributeNormal;
#endif

TEST(FileAttributes, DescribesFilesDirectoriesLinksAndReadOnly) {
    TempDir dir;
    write_file(dir / "f", "x");
    fs::create_directory(dir / "d");
    EXPECT_EQ(*file_attributes(dir / "f", false), kNewFile);
    EXPECT_EQ(*file_attributes(dir / "d", false), kFileAttributeDirectory);
    ASSERT_TRUE(set_read_only_attribute(dir / "f", true).ok());
    // The normal bit stands only when no other attribute is set, so it gives way to read-only.
    // Where kNewFile is just the normal bit, the expected word is read-only alone.
    EXPECT_EQ(*file_attributes(dir / "f", false), (kNewFile & ~kFileAttributeNormal) | kFileAttributeReadOnly);
    ASSERT_TRUE(set_read_only_attribute(dir / "f", false).ok());
    EXPECT_EQ(*file_attributes(dir / "f", false), kNewFile);
    auto missing = file_attributes(dir / "missing", false);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found());
    VORPA_ASSERT_SYMLINK(dir / "f", dir / "link");
    // The link may carry the archive bit on Windows, as new files do, so 0x20 is masked out before
    // comparing.
    EXPECT_EQ(*file_attributes(dir / "link", false) & ~std::uint32_t(0x20), kFileAttributeReparsePoint);
    // Following the link gives the word of its target, whose read-only mark was cleared above.
    EXPECT_EQ(*file_attributes(dir / "link", true), kNewFile);
}

TEST(FileAttributes, TheDebugLayoutShowsTheWordOrTheError) {
    TempDir dir;
    write_file(dir / "f", "x");
    // The word is printed in hexadecimal with its prefix, so a new file on Windows reads 0x20.
    EXPECT_EQ(describe_file_attributes(dir / "f"), fmt::format("Ok(\n    {:#x},\n)", kNewFile));
    ASSERT_TRUE(set_read_only_attribute(dir / "f", true).ok());
    EXPECT_EQ(describe_file_attributes(dir / "f"),
              fmt::format("Ok(\n    {:#x},\n)", (kNewFile & ~kFileAttributeNormal) | kFileAttributeReadOnly));
#ifdef _WIN32
    // The message is the system's, in the user's language.
    const std::string message = fmt::format("{}", os_error_from_code(2).text());
    EXPECT_EQ(describe_file_attributes(dir / "missing"),
              "Err(\n    Os {\n        code: 2,\n        kind: NotFound,\n        message: \"" +
                  message.substr(0, message.size() - std::string(" (os error 2)").size()) + "\",\n    },\n)");
#else
    EXPECT_EQ(describe_file_attributes(dir / "missing"),
              "Err(\n    Os {\n        code: 2,\n        kind: NotFound,\n        message: \"No such file or directory\",\n    },\n)");
#endif
}

// The old target has 24 bytes and the source 13, so a copy that failed to truncate would show
// leftover text. Mode 0555 has no write bit, which makes the copy read-only too.
TEST(FileAttributes, CopyKeepsTheModeAndReplacesTheTarget) {
    TempDir dir;
    write_file(dir / "setup", "program bytes");
    fs::permissions(dir / "setup", fs::perms(0555));
    write_file(dir / "copy", "older and longer content");
    ASSERT_TRUE(copy_file_keeping_attributes(dir / "setup", dir / "copy").ok());
    EXPECT_EQ(read_file(dir / "copy"), "program bytes");
    EXPECT_EQ(fs::status(dir / "copy").permissions(), fs::status(dir / "setup").permissions());
    EXPECT_EQ(*file_attributes(dir / "copy", false), (kNewFile & ~kFileAttributeNormal) | kFileAttributeReadOnly);

    arm_fault(FaultPoint::Copy, 1);
    auto failed = copy_file_keeping_attributes(dir / "setup", dir / "other");
    clear_faults();
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(fs::exists(dir / "other"));
}

// A POSIX rename asks only for rights on the directory and would replace the read-only file, so
// the refusal has to come from rename_replace itself.
TEST(RenameReplace, RefusesAReadOnlyTargetLikeWindows) {
    TempDir dir;
    write_file(dir / "new", "new");
    write_file(dir / "old", "old");
    ASSERT_TRUE(set_read_only_attribute(dir / "old", true).ok());
    VORPA_SKIP_UNDER_WINE("read-only-as-root");
    auto refused = rename_replace(dir / "new", dir / "old");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, OsError::Kind::AccessDenied);
    EXPECT_EQ(read_file(dir / "old"), "old");
    ASSERT_TRUE(set_read_only_attribute(dir / "old", false).ok());
    ASSERT_TRUE(rename_replace(dir / "new", dir / "old").ok());
    EXPECT_EQ(read_file(dir / "old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

}  // namespace
}  // namespace vorpa::platform
