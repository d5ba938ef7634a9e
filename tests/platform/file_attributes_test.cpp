#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fault_injection.h"
#include "platform/file_attributes.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

TEST(FileAttributes, DescribesFilesDirectoriesLinksAndReadOnly) {
    TempDir dir;
    write_file(dir / "f", "x");
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "f", dir / "link");
    EXPECT_EQ(*file_attributes(dir / "f", false), kFileAttributeNormal);
    EXPECT_EQ(*file_attributes(dir / "d", false), kFileAttributeDirectory);
    EXPECT_EQ(*file_attributes(dir / "link", false), kFileAttributeReparsePoint);
    EXPECT_EQ(*file_attributes(dir / "link", true), kFileAttributeNormal);
    ASSERT_TRUE(set_read_only_attribute(dir / "f", true).ok());
    EXPECT_EQ(*file_attributes(dir / "f", false), kFileAttributeReadOnly);
    ASSERT_TRUE(set_read_only_attribute(dir / "f", false).ok());
    EXPECT_EQ(*file_attributes(dir / "f", false), kFileAttributeNormal);
    auto missing = file_attributes(dir / "missing", false);
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().not_found());
}

TEST(FileAttributes, TheDebugLayoutShowsTheWordOrTheError) {
    TempDir dir;
    write_file(dir / "f", "x");
    EXPECT_EQ(describe_file_attributes(dir / "f"), "Ok(\n    0x80,\n)");
    ASSERT_TRUE(set_read_only_attribute(dir / "f", true).ok());
    EXPECT_EQ(describe_file_attributes(dir / "f"), "Ok(\n    0x1,\n)");
    EXPECT_EQ(describe_file_attributes(dir / "missing"),
              "Err(\n    Os {\n        code: 2,\n        kind: NotFound,\n        message: \"No such file or directory\",\n    },\n)");
}

TEST(FileAttributes, CopyKeepsTheModeAndReplacesTheTarget) {
    TempDir dir;
    write_file(dir / "setup", "program bytes");
    ::chmod((dir / "setup").c_str(), 0555);
    write_file(dir / "copy", "older and longer content");
    ASSERT_TRUE(copy_file_keeping_attributes(dir / "setup", dir / "copy").ok());
    EXPECT_EQ(read_file(dir / "copy"), "program bytes");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "copy").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    EXPECT_EQ(*file_attributes(dir / "copy", false), kFileAttributeReadOnly);

    arm_fault(FaultPoint::Copy, 1);
    auto failed = copy_file_keeping_attributes(dir / "setup", dir / "other");
    clear_faults();
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(fs::exists(dir / "other"));
}

TEST(RenameReplace, RefusesAReadOnlyTargetLikeWindows) {
    TempDir dir;
    write_file(dir / "new", "new");
    write_file(dir / "old", "old");
    ASSERT_TRUE(set_read_only_attribute(dir / "old", true).ok());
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
