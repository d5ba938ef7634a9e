/*
 * Checks the file operations built for installing and removing: moves that never replace,
 * shortcuts published through a work directory, deletion only of unchanged content, and opening
 * the maintenance program. Success and refusal are both followed by a look at the disk, because a
 * refused operation must leave the files of others and no remains of its own. Expected messages
 * are assembled from a fixed prefix and the system's error text, in either its plain or its
 * HRESULT form, so a change of wording or form fails here.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_moves.h"
#include "platform/guarded_delete.h"
#include "platform/maintenance_program.h"
#include "core/path_text.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Lists the direct entries of a directory, work directories included, so a leftover shows up as an
// extra name. Sorted because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MoveFileNoReplace, MovesFilesAndDirectories) {
    TempDir dir;
    write_file(dir / "a", "A");
    ASSERT_TRUE(move_file_no_replace(dir / "a", dir / "b").ok());
    EXPECT_EQ(read_file(dir / "b"), "A");
    EXPECT_FALSE(fs::exists(dir / "a"));
    fs::create_directories(dir / "stage" / "resources");
    write_file(dir / "stage" / "resources" / "x", "X");
    ASSERT_TRUE(move_file_no_replace(dir / "stage", dir / "Vorpa").ok());
    EXPECT_EQ(read_file(dir / "Vorpa" / "resources" / "x"), "X");
}

// One source serves both targets, which works only because a refused move leaves it in place. An
// existing directory is refused with the same error as an existing file; the source is not moved
// into it.
TEST(MoveFileNoReplace, NeverReplacesAnExistingTarget) {
    TempDir dir;
    write_file(dir / "source", "new");
    write_file(dir / "file", "old");
    fs::create_directory(dir / "dir");
    write_file(dir / "dir" / "inside", "kept");
    for (const char* target : {"file", "dir"}) {
        auto moved = move_file_no_replace(dir / "source", dir / target);
        ASSERT_FALSE(moved.ok()) << target;
        EXPECT_EQ(moved.error(), "发布安装目录失败 " + os_error_from_code(test::os_codes().exists).hresult_text());
    }
    EXPECT_EQ(read_file(dir / "source"), "new");
    EXPECT_EQ(read_file(dir / "file"), "old");
    EXPECT_EQ(read_file(dir / "dir" / "inside"), "kept");
}

TEST(PublishShortcutFile, PlacesTheBytesAndLeavesNoWorkDirectory) {
    TempDir dir;
    ASSERT_TRUE(publish_shortcut_file(dir / u8"柏舟AI.lnk", "target=vorpa.exe\n").ok());
    EXPECT_EQ(read_file(dir / u8"柏舟AI.lnk"), "target=vorpa.exe\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"柏舟AI.lnk"});
}

TEST(PublishShortcutFile, RefusesAnExistingFileAndCleansUp) {
    TempDir dir;
    write_file(dir / u8"柏舟AI.lnk", "foreign");
    auto published = publish_shortcut_file(dir / u8"柏舟AI.lnk", "ours");
    ASSERT_FALSE(published.ok());
    // The part after the path is the same text that move_file_no_replace gives for a taken name,
    // here wrapped with the shortcut's path.
    EXPECT_EQ(published.error(), "发布快捷方式 " + path_to_utf8(dir / u8"柏舟AI.lnk") + " 失败，发布安装目录失败 " +
                                     os_error_from_code(test::os_codes().exists).hresult_text());
    EXPECT_EQ(read_file(dir / u8"柏舟AI.lnk"), "foreign");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"柏舟AI.lnk"});
}

// Covers the steps before the final move: writing the staged bytes, creating the work directory,
// and checking the path itself.
TEST(PublishShortcutFile, StagingFailuresLeaveNothingBehind) {
    TempDir dir;
    arm_fault(FaultPoint::Write, 1);
    auto published = publish_shortcut_file(dir / "a.lnk", "ours");
    // Cleared before the first ASSERT, which would leave the test early and could keep the fault
    // armed for later tests.
    clear_faults();
    ASSERT_FALSE(published.ok());
    EXPECT_EQ(published.error(), "暂存快捷方式失败 " + os_error_from_code(5).text());
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // The missing parent is not created for the caller. Creating the work directory is what fails,
    // hence the path-not-found code and a message about that directory.
    auto no_parent_dir = publish_shortcut_file(dir / "missing" / "a.lnk", "ours");
    ASSERT_FALSE(no_parent_dir.ok());
    EXPECT_EQ(no_parent_dir.error(), "创建安装任务目录失败 " + os_error_from_code(test::os_codes().path_not_found).text());

    // The first path has no parent directory and the second no file name, so neither can be split
    // into a place and a name.
    for (const char* target : {"a.lnk", "/"}) {
        auto invalid = publish_shortcut_file(target, "ours");
        ASSERT_FALSE(invalid.ok()) << target;
        EXPECT_EQ(invalid.error(), "快捷方式路径无效");
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A mismatch is not an error: the call succeeds with false and the object stays. True means that
// the file was there with exactly the expected bytes and is now gone.
TEST(DeleteIfUnchanged, DeletesOnlyAnExactPlainFile) {
    TempDir dir;
    const std::string expected = "[InternetShortcut]\ntarget=vorpa.exe\n";
    fs::create_directory(dir / "directory");
    write_file(dir / "target", expected);
    VORPA_ASSERT_SYMLINK(dir / "target", dir / "link");
    write_file(dir / "longer", expected + "x");
    write_file(dir / "shorter", expected.substr(1));
    std::string changed = expected;
    // Flips one bit of the 'r' in "Internet", making it 's'. The length stays equal, so only a
    // comparison of the content can tell the difference.
    changed[5] ^= 1;
    write_file(dir / "changed", changed);
    write_file(dir / "empty", "");

    for (const char* name : {"missing", "directory", "link", "longer", "shorter", "changed", "empty"}) {
        auto deleted = delete_if_unchanged(dir / name, expected);
        ASSERT_TRUE(deleted.ok()) << name << ": " << deleted.error();
        EXPECT_FALSE(*deleted) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir / "directory"));
    // The link leads to a file with exactly the expected bytes, so following it would have counted
    // as a match.
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(read_file(dir / "changed"), changed);
    EXPECT_EQ(read_file(dir / "longer"), expected + "x");

    // Comes after the loop because the link case needs its target to be present and matching.
    auto deleted = delete_if_unchanged(dir / "target", expected);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_TRUE(*deleted);
    EXPECT_FALSE(fs::exists(dir / "target"));
    // The same empty file was kept above when other bytes were expected; with empty expected
    // content it is an exact match and goes.
    auto empty = delete_if_unchanged(dir / "empty", "");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(*empty);
    EXPECT_FALSE(fs::exists(dir / "empty"));
}

TEST(DeleteIfUnchanged, OpenAndDeleteFailuresAreMessages) {
    TempDir dir;
    write_file(dir / "held", "bytes");
    {
        // Held exclusively by another open: the check cannot open it.
        auto holder = File::open(dir / "held", {.access = kAccessRead | kAccessWrite, .share = kShareNone});
        ASSERT_TRUE(holder.ok());
        // The holder lives only in this block. Its handle must be closed before the next part,
        // which has to open the file and get as far as deleting it.
        auto checked = delete_if_unchanged(dir / "held", "bytes");
        ASSERT_FALSE(checked.ok());
        EXPECT_EQ(checked.error(), "无法检查快捷方式 " + path_to_utf8(dir / "held") + "，" + sharing_violation_error().text());
    }
    // The bytes match this time, so the check passes and the armed fault refuses the deletion
    // itself. This message uses the HRESULT form, while the failed check above uses the plain one.
    arm_fault(FaultPoint::DeleteFile, 1);
    auto refused = delete_if_unchanged(dir / "held", "bytes");
    clear_faults();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "无法移除快捷方式 " + path_to_utf8(dir / "held") + "，" + os_error_from_code(5).hresult_text());
    EXPECT_EQ(read_file(dir / "held"), "bytes");
}

TEST(OpenMaintenanceProgram, OpensAPlainFileForAttributeChanges) {
    TempDir dir;
    write_file(dir / "VorpaSetup.exe", "MZ");
    auto file = open_maintenance_program(dir / "VorpaSetup.exe");
    ASSERT_TRUE(file.ok()) << file.error();
    // The attribute is set and read back through the same handle, so the access the function asks
    // for must be enough for both.
    ASSERT_TRUE(file->set_read_only(true).ok());
    EXPECT_TRUE(file->info()->read_only);
    ASSERT_TRUE(file->set_read_only(false).ok());
    EXPECT_FALSE(file->info()->read_only);
}

// Attributes belong to the file and not to one of its names, so changing them on a hard-linked
// program would also change it under the other name. Links and directories share one message; the
// hard-link message names the path.
TEST(OpenMaintenanceProgram, RefusesWhatIsNotOnePlainFile) {
    TempDir dir;
    write_file(dir / "real.exe", "MZ");
    fs::create_directory(dir / "dir.exe");
    VORPA_ASSERT_SYMLINK(dir / "real.exe", dir / "link.exe");
    write_file(dir / "linked.exe", "MZ");
    ASSERT_TRUE(test::make_hard_link(dir / "linked.exe", dir / "second-name.exe"));

    const std::pair<const char*, std::string> cases[] = {
        {"missing.exe", "无法打开维护程序以检查属性 " + os_error_from_code(test::os_codes().not_found).text()},
        {"dir.exe", "维护程序路径不是普通文件"},
        {"link.exe", "维护程序路径不是普通文件"},
        {"linked.exe", "目标存在多重硬链接，已停止更新: " + path_to_utf8(dir / "linked.exe")},
    };
    for (const auto& [name, message] : cases) {
        auto file = open_maintenance_program(dir / name);
        ASSERT_FALSE(file.ok()) << name;
        EXPECT_EQ(file.error(), message);
    }
}

// The wanted result is that the name is gone, so a missing file, or even a missing parent
// directory, counts as success.
TEST(RemoveFileIfPresent, MissingIsSuccessAndOthersAreErrors) {
    TempDir dir;
    EXPECT_TRUE(remove_file_if_present(dir / "missing").ok());
    EXPECT_TRUE(remove_file_if_present(dir / "missing-dir" / "file").ok());

    write_file(dir / "file", "x");
    ASSERT_TRUE(remove_file_if_present(dir / "file").ok());
    EXPECT_FALSE(fs::exists(dir / "file"));

    write_file(dir / "target", "x");
    VORPA_ASSERT_SYMLINK(dir / "target", dir / "link");
    // The link itself is removed and not what it leads to.
    ASSERT_TRUE(remove_file_if_present(dir / "link").ok());
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::exists(dir / "target"));

    fs::create_directory(dir / "directory");
    auto on_dir = remove_file_if_present(dir / "directory");
    ASSERT_FALSE(on_dir.ok());
    EXPECT_EQ(on_dir.error().kind, OsError::Kind::IsDirectory);
    EXPECT_TRUE(fs::is_directory(dir / "directory"));

    // A lock file held without sharing stays.
    auto lock = File::open(dir / "x.lock", {.access = kAccessRead | kAccessWrite, .share = kShareNone,
                                            .disposition = Disposition::OpenAlways});
    ASSERT_TRUE(lock.ok());
    // A POSIX unlink pays no heed to open handles, so there the refusal has to come from the file
    // service. Closing the lock below is enough to make the same call succeed.
    auto held = remove_file_if_present(dir / "x.lock");
    ASSERT_FALSE(held.ok());
    EXPECT_TRUE(held.error().sharing_violation());
    EXPECT_TRUE(fs::exists(dir / "x.lock"));
    lock->close().ok();
    EXPECT_TRUE(remove_file_if_present(dir / "x.lock").ok());
    EXPECT_FALSE(fs::exists(dir / "x.lock"));
}

}  // namespace
}  // namespace vorpa::platform
