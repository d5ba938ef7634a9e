#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

using test::TempDir;

TEST(File, ExclusiveOpenExcludesEveryOtherOpen) {
    TempDir dir;
    auto lock = File::open(dir / "x.lock", {.access = kAccessRead | kAccessWrite, .share = kShareNone,
                                            .disposition = Disposition::OpenAlways});
    ASSERT_TRUE(lock.ok());
    auto second = File::open(dir / "x.lock", {.access = kAccessRead, .share = kShareAll});
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().sharing_violation());
    lock->close().ok();
    EXPECT_TRUE(File::open(dir / "x.lock", {.access = kAccessRead, .share = kShareNone}).ok());
}

TEST(File, SharedOpensCoexistButBlockExclusive) {
    TempDir dir;
    test::write_file(dir / "f", "abc");
    auto a = File::open(dir / "f", {.access = kAccessRead, .share = kShareRead});
    auto b = File::open(dir / "f", {.access = kAccessRead, .share = kShareAll});
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_FALSE(File::open(dir / "f", {.access = kAccessWrite, .share = kShareNone}).ok());
}

TEST(File, LinkIsOpenedAsItselfAndCreateNewRefusesIt) {
    TempDir dir;
    test::write_file(dir / "target", "abc");
    ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    auto link = File::open(dir / "link", {.access = kAccessRead});
    ASSERT_TRUE(link.ok());
    EXPECT_TRUE(link->info()->reparse_point);
    ASSERT_EQ(::symlink((dir / "nowhere").c_str(), (dir / "dangling").c_str()), 0);
    auto created = File::open(dir / "dangling", {.access = kAccessWrite, .disposition = Disposition::CreateNew});
    ASSERT_FALSE(created.ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(File, DeleteOnCloseRemovesOnlyTheOpenedObject) {
    TempDir dir;
    test::write_file(dir / "f", "abc");
    {
        auto f = File::open(dir / "f", {.access = kAccessRead | kAccessDelete, .share = kShareRead});
        ASSERT_TRUE(f.ok());
        ASSERT_TRUE(f->mark_delete_on_close().ok());
        // Another file took the name meanwhile: it must survive.
        ASSERT_TRUE(rename_replace(dir / "f", dir / "moved").ok());
        test::write_file(dir / "f", "new");
    }
    EXPECT_EQ(test::read_file(dir / "f"), "new");
    auto g = File::open(dir / "f", {.access = kAccessRead | kAccessDelete, .share = kShareRead});
    ASSERT_TRUE(g->mark_delete_on_close().ok());
    ASSERT_TRUE(g->close().ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

TEST(File, RenameNoReplaceLeavesBothNames) {
    TempDir dir;
    test::write_file(dir / "a", "a");
    test::write_file(dir / "b", "b");
    auto r = rename_no_replace(dir / "a", dir / "b");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().already_exists());
    EXPECT_EQ(test::read_file(dir / "a"), "a");
    EXPECT_EQ(test::read_file(dir / "b"), "b");
}

TEST(File, AReadOnlyFileIsNeverOpenedForWritingWhoeverAsks) {
    // As on Windows, the attribute alone refuses it: also for root, whom the permission bits
    // would let through.
    TempDir dir;
    test::write_file(dir / "ro.dll", "old");
    ASSERT_EQ(::chmod((dir / "ro.dll").c_str(), 0444), 0);
    struct Case {
        const char* name;
        OpenOptions options;
    };
    const Case cases[] = {
        {"write", {.access = kAccessWrite}},
        {"read and write", {.access = kAccessRead | kAccessWrite}},
        {"append", {.access = kAccessAppend}},
        {"create always", {.access = kAccessWrite, .disposition = Disposition::CreateAlways}},
        {"open always", {.access = kAccessRead | kAccessWrite, .share = kShareNone, .disposition = Disposition::OpenAlways}},
        {"following links", {.access = kAccessWrite, .disposition = Disposition::CreateAlways, .follow_links = true}},
    };
    for (const Case& c : cases) {
        auto opened = File::open(dir / "ro.dll", c.options);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error().kind, OsError::Kind::AccessDenied) << c.name;
        EXPECT_EQ(test::read_file(dir / "ro.dll"), "old") << c.name;
    }
    test::write_file(dir / "new.dll", "new");
    auto copied = copy_file_replacing(dir / "new.dll", dir / "ro.dll");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().kind, OsError::Kind::AccessDenied);
    EXPECT_EQ(test::read_file(dir / "ro.dll"), "old");

    // Reading it, and changing its attributes, still work; without the attribute it is writable.
    EXPECT_TRUE(File::open(dir / "ro.dll", {.access = kAccessRead}).ok());
    auto attributes = File::open(dir / "ro.dll", {.access = kAccessWriteAttributes});
    ASSERT_TRUE(attributes.ok());
    ASSERT_TRUE(attributes->set_read_only(false).ok());
    ASSERT_TRUE(attributes->close().ok());
    EXPECT_TRUE(copy_file_replacing(dir / "new.dll", dir / "ro.dll").ok());
    EXPECT_EQ(test::read_file(dir / "ro.dll"), "new");
}

TEST(File, ErrorTextForms) {
    OsError e = os_error_from_code(2);
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
    EXPECT_EQ(e.hresult_text(), "No such file or directory (0x80070002)");
}

}  // namespace
}  // namespace vorpa::platform
