#include "platform/system_queries.h"

#include "core/path_text.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/unicode_case.h"
#include "support/child_process.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

using test::ChildProcess;
using test::EnvGuard;
using test::TempDir;
namespace fs = std::filesystem;

const std::string kRunning = "请关闭此目录的 Vorpa 和更新器，然后重试";

// Runs in a copy of the test executable: stays alive until the parent releases it.
TEST(RunningProcessChild, Wait) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the running-process tests";
    test::child_signal_ready("up");
    test::child_wait_for_release();
}

// Starts a copy of this test program at `program` and waits until it runs.
ChildProcess run_copy(const fs::path& program) {
    fs::create_directories(program.parent_path());
    fs::copy_file(*current_executable_path(), program, fs::copy_options::overwrite_existing);
    auto child = ChildProcess::start_program(path_to_utf8(program), "RunningProcessChild.Wait");
    EXPECT_EQ(child.wait_ready(), "up");
    return child;
}

TEST(EnsureAppNotRunning, AProductRunningFromTheDirectoryBlocks) {
    TempDir dir;
    EXPECT_TRUE(ensure_app_not_running(dir / "app").ok());
    auto child = run_copy(dir / "app" / "vorpa.exe");
    auto result = ensure_app_not_running(dir / "app");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kRunning);
    // Written another way, the directory is still the same one.
    EXPECT_FALSE(ensure_app_not_running(path_from_utf8(path_to_utf8(dir.path()) + "/./app/")).ok());
    // Another directory is not blocked by it.
    fs::create_directories(dir / "other");
    test::write_file(dir / "other" / "vorpa.exe", "x");
    EXPECT_TRUE(ensure_app_not_running(dir / "other").ok());
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(ensure_app_not_running(dir / "app").ok());
}

TEST(EnsureAppNotRunning, TheUpdaterBlocksAndCaseOfTheNameIsIgnored) {
    TempDir dir;
    {
        auto updater = run_copy(dir / "app" / "resources" / "update" / "update.exe");
        EXPECT_EQ(ensure_app_not_running(dir / "app").error(), kRunning);
        // An update.exe elsewhere in the directory is not the updater.
        EXPECT_TRUE(ensure_app_not_running(dir / "app" / "resources").ok());
        EXPECT_EQ(updater.wait(), 0);
    }
    {
        // The image name compares ignoring ASCII case; the paths compare as comparison keys.
        auto upper = run_copy(dir / "b" / "VORPA.EXE");
#ifndef _WIN32  // the same name on a Windows volume
        test::write_file(dir / "b" / "vorpa.exe", "another file of the same key");
#endif
        EXPECT_EQ(ensure_app_not_running(dir / "b").error(), kRunning);
        EXPECT_EQ(upper.wait(), 0);
    }
}

TEST(EnsureAppNotRunning, AProductCopiedElsewhereOrNamedOtherwiseDoesNotBlock) {
    TempDir dir;
    fs::create_directories(dir / "app");
    test::write_file(dir / "app" / "vorpa.exe", "x");
    auto elsewhere = run_copy(dir / "copy" / "vorpa.exe");
    auto renamed = run_copy(dir / "app" / "helper.exe");
    EXPECT_TRUE(ensure_app_not_running(dir / "app").ok());
    EXPECT_EQ(elsewhere.wait(), 0);
    EXPECT_EQ(renamed.wait(), 0);
}

TEST(EnsureAppNotRunning, AProgramReplacedWhileRunningStillBlocks) {
    TempDir dir;
    auto child = run_copy(dir / "app" / "vorpa.exe");
#ifdef _WIN32
    // Windows keeps the image of a running program: it cannot be deleted, so it cannot be replaced.
    std::error_code ec;
    EXPECT_FALSE(fs::remove(dir / "app" / "vorpa.exe", ec));
    EXPECT_TRUE(ec);
    EXPECT_EQ(ensure_app_not_running(dir / "app").error(), kRunning);
    EXPECT_EQ(child.wait(), 0);
    return;
#endif
    // The running image is unlinked and a new file takes its name, as an update would do.
    fs::remove(dir / "app" / "vorpa.exe");
    test::write_file(dir / "app" / "vorpa.exe", "new");
    EXPECT_EQ(ensure_app_not_running(dir / "app").error(), kRunning);
    EXPECT_EQ(child.wait(), 0);
}

TEST(ProcessRunning, ThisProcessARunningChildAndOnesThatEnded) {
    EXPECT_TRUE(*process_running(current_process_id()));
    auto child = ChildProcess::start_self("RunningProcessChild.Wait");
    ASSERT_EQ(child.wait_ready(), "up");
    const auto pid = static_cast<std::uint32_t>(child.pid());
    EXPECT_TRUE(*process_running(pid));
    // Ended, but not yet waited for: its handle (here its exit status) is still held.
    child.release();
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
        auto running = process_running(pid);
        ASSERT_TRUE(running.ok()) << running.error().text();
        ended = !*running;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(child.wait(), 0);
    EXPECT_FALSE(*process_running(pid));
    // Ids no process can have.
    EXPECT_FALSE(*process_running(0xFFFFFFFCu));
    EXPECT_FALSE(*process_running(0x80000000u));
}

TEST(ExitCheckError, Message) {
    EXPECT_EQ(describe_exit_check_error(os_error_from_code(13)),
              "无法核对 Vorpa 是否已退出 " + os_error_from_code(13).hresult_text());
}

TEST(FreeSpace, ComparisonAndMessage) {
    struct Case {
        std::uint64_t available, required;
        const char* message;  // nullptr: enough
    };
    const Case cases[] = {
        {100, 100, nullptr},
        {101, 100, nullptr},
        {0, 0, nullptr},
        {0, 1048575, "磁盘空间不足，预计需要 1 MiB"},
        {0, 1048576, "磁盘空间不足，预计需要 1 MiB"},
        {1048576, 1048577, "磁盘空间不足，预计需要 2 MiB"},
        {0, 1, "磁盘空间不足，预计需要 1 MiB"},
        {0, UINT64_MAX, "磁盘空间不足，预计需要 17592186044416 MiB"},
    };
    for (const auto& c : cases) {
        auto result = check_space(c.available, c.required);
        if (!c.message) {
            EXPECT_TRUE(result.ok()) << c.required;
        } else {
            ASSERT_FALSE(result.ok()) << c.required;
            EXPECT_EQ(result.error(), c.message);
        }
    }
}

TEST(FreeSpace, UsesTheNearestExistingDirectory) {
    TempDir dir;
    EXPECT_TRUE(ensure_free_space(dir / "not" / "yet", 0).ok());
    EXPECT_TRUE(ensure_free_space(dir / "not" / "yet", 1).ok());
    EXPECT_EQ(ensure_free_space(dir / "not" / "yet", UINT64_MAX).error(), "磁盘空间不足，预计需要 17592186044416 MiB");
    EXPECT_EQ(ensure_free_space("no-such-relative-dir/x", 0).error(), "无法定位目标磁盘");
}

TEST(VolumeIdentity, SameVolumeSameTextAndNearestAncestor) {
    TempDir dir;
    fs::create_directories(dir / "a");
    auto a = volume_identity(dir / "a");
    ASSERT_TRUE(a);
    EXPECT_EQ(volume_identity(dir / "missing" / "deeper"), a);
    EXPECT_EQ(*a, unicode_lower(*a));
#ifndef _WIN32
    // /proc is a volume of its own.
    EXPECT_NE(volume_identity("/proc/self"), a);
#endif
    EXPECT_FALSE(volume_identity("no-such-relative-dir/x"));
    VORPA_ASSERT_SYMLINK(dir / "a", dir / "link");
    EXPECT_EQ(volume_identity(dir / "link"), a);
}

#ifdef _WIN32
TEST(KnownFolders, StartMenuAndDesktopAreTheUsersShellFolders) {
    auto link = start_menu_shortcut_path();
    ASSERT_TRUE(link.ok()) << link.error();
    EXPECT_EQ(link->filename(), path_from_utf8("柏舟AI.lnk"));
    EXPECT_EQ(link->parent_path().filename(), fs::path(L"Programs"));
    EXPECT_TRUE(fs::is_directory(link->parent_path()));
    auto desktop = known_folder_path(KnownFolder::Desktop, "无法定位当前用户的桌面");
    ASSERT_TRUE(desktop.ok()) << desktop.error();
    EXPECT_TRUE(desktop->is_absolute());
    EXPECT_TRUE(fs::is_directory(*desktop));
}
#else
TEST(KnownFolders, StartMenuAndDesktopFollowTheXdgDirectories) {
    TempDir dir;
    EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
    EnvGuard desktop("XDG_DESKTOP_DIR", (dir / "desk").string());
    // The Programs folder exists on every Windows account; here it is made when missing.
    auto link = start_menu_shortcut_path();
    ASSERT_TRUE(link.ok()) << link.error();
    EXPECT_EQ(*link, dir / "data" / "applications" / "柏舟AI.lnk");
    EXPECT_TRUE(fs::is_directory(dir / "data" / "applications"));

    EXPECT_EQ(known_folder_path(KnownFolder::Desktop, "无法定位当前用户的桌面").error(), "无法定位当前用户的桌面");
    fs::create_directories(dir / "desk");
    EXPECT_EQ(*known_folder_path(KnownFolder::Desktop, "无法定位当前用户的桌面"), dir / "desk");
    // A file where the folder should be is no folder.
    fs::remove(dir / "desk");
    test::write_file(dir / "desk", "x");
    EXPECT_EQ(known_folder_path(KnownFolder::Desktop, "无法定位当前用户的桌面").error(), "无法定位当前用户的桌面");
}

TEST(KnownFolders, DefaultsBelowHomeAndFailsWithoutIt) {
    TempDir dir;
    EnvGuard data("XDG_DATA_HOME", std::nullopt);
    EnvGuard desktop("XDG_DESKTOP_DIR", std::nullopt);
    {
        EnvGuard home("HOME", dir.path().string());
        fs::create_directories(dir / "Desktop");
        EXPECT_EQ(*start_menu_shortcut_path(), dir / ".local" / "share" / "applications" / "柏舟AI.lnk");
        EXPECT_EQ(*known_folder_path(KnownFolder::Desktop, "m"), dir / "Desktop");
    }
    EnvGuard no_home("HOME", std::nullopt);
    auto failed = start_menu_shortcut_path();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "无法定位当前用户的开始菜单 " + os_error_from_code(ENOENT).hresult_text());
}
#endif

TEST(ComApartment, GuardUninitialisesOncePerSuccessfulInitialisation) {
    std::thread([] {
        EXPECT_EQ(com_initialisations_on_this_thread(), 0);
        {
            auto outer = init_com_apartment();
            ASSERT_TRUE(outer.ok());
            EXPECT_TRUE(outer->must_uninitialise());
            {
                auto inner = init_com_apartment();  // already initialised on this thread
                ASSERT_TRUE(inner.ok());
                EXPECT_EQ(com_initialisations_on_this_thread(), 2);
                ComApartment moved(std::move(*inner));
                EXPECT_FALSE(inner->must_uninitialise());
            }
            EXPECT_EQ(com_initialisations_on_this_thread(), 1);
        }
        EXPECT_EQ(com_initialisations_on_this_thread(), 0);
        ComApartment borrowed(false);  // a thread of another model: the guard does nothing
    }).join();
    EXPECT_EQ(com_initialisations_on_this_thread(), 0);
}

}  // namespace
}  // namespace vorpa::platform
