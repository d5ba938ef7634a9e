/*
 * Drives run_task through the steps it takes before a flow starts: finding the installer data
 * directory, refusing one that is a link, creating it, taking maintenance.lock, looking at the
 * cancel state and clearing out job directories of ended processes. Most tests point LOCALAPPDATA
 * at a temporary folder, call the run helper and compare the exact error text, because the message
 * shows which step ended the task. They then check what is left on disk and whether the lock can
 * be taken again. Tests that need a second process start this same binary with one of the
 * MaintenanceLockChild tests, wait for its ready text and let it finish through wait().
 */
#include "deploy/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/path_text.h"
#include "platform/data_dirs.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "support/child_process.h"
#include "support/host_links.h"
#include "support/wine_skips.h"
#include "support/local_app_data.h"
#include "support/temp_dir.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;
using test::ChildProcess;
using test::EnvGuard;
using test::LocalAppData;
using test::TempDir;

// Keeps the text of each report and drops the other arguments; the run helper needs it to show
// that nothing was reported.
class RecordingReporter : public ProgressReporter {
public:
    void report_progress(ProgressStage, std::uint8_t, std::string_view message, bool) override {
        // The view may not outlive the call, so the text is copied into a string.
        messages.emplace_back(message);
    }
    std::vector<std::string> messages;
};


// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// The order is by byte, which puts capitals before lower case. A missing directory throws and
// fails the test, so a passing comparison also proves that the directory exists.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(path_to_utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

// Runs one task with a fresh reporter. The default target does not exist, so a test that passes no
// directory depends on the task ending before it needs a real installation. The check is an EXPECT
// because ASSERT macros cannot be used in a function that returns a value.
TaskResult run(TaskKind kind, CancelState& cancel, const fs::path& dir = "/nonexistent-vorpa-target") {
    RecordingReporter reporter;
    TaskResult result = run_task(TaskRequest{dir, kind}, cancel, reporter);
    EXPECT_TRUE(reporter.messages.empty()) << "nothing is reported before the flow";
    return result;
}

// The second half comes from the platform layer, so the expected text is the one for a sharing
// violation and not for some other failure to open the file.
std::string lock_refused_message() {
    return "无法取得安装维护锁 " + platform::sharing_violation_error().text();
}

// Opening with no sharing fails while any other handle to the file is open, so success means the
// lock was released. The probe's own handle ends with the return statement; kept longer, it would
// make the next task in the calling test fail.
bool lock_is_free(const fs::path& data) {
    return platform::File::open(data / "maintenance.lock",
                                {.access = platform::kAccessRead | platform::kAccessWrite, .share = platform::kShareNone})
        .ok();
}

TEST(RunTask, InstallerDataDirectoryMessagesEndTheTaskBeforeAnythingIsMade) {
    // A missing value and an unusable one give different messages; empty and relative paths share
    // the second.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "无法定位 LocalAppData"},
        {"", "LocalAppData 目录无效"},
        {"relative", "LocalAppData 目录无效"},
    };
    for (const auto& [value, message] : cases) {
        EnvGuard env("LOCALAPPDATA", value);
        CancelState cancel;
        TaskResult result = run(TaskKind::InstallOrRepair, cancel);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), message);
    }
    // A relative value would resolve against the working directory, so that is where a wrongly
    // made folder would appear.
    EXPECT_FALSE(fs::exists("relative"));
}

TEST(RunTask, MaintenanceDirectoryThatCannotBeCreated) {
    TempDir local;
    // With a regular file as LOCALAPPDATA, the path passes the checks on its form but no directory
    // can be made below it.
    test::write_file(local / "file", "not a directory");
    EnvGuard env("LOCALAPPDATA", path_to_utf8(local / "file"));
    CancelState cancel;
    TaskResult result = run(TaskKind::Uninstall, cancel);
    ASSERT_TRUE(result.is_error());
    // rfind with position 0 tests for a prefix. The system's own wording between the prefix and
    // the error number is left out of the comparison.
    EXPECT_EQ(result.as_error().rfind("创建维护目录失败 ", 0), 0u) << result.as_error();
    EXPECT_NE(result.as_error().find("(os error "), std::string::npos) << result.as_error();
}

TEST(RunTask, AnInstallerDataDirectoryThatIsALinkIsRefusedBeforeAnythingIsWritten) {
    LocalAppData home;
    const fs::path documents = home.local / "Documents";
    fs::create_directories(documents);
    test::write_file(documents / "install.log", "mine");
    test::write_file(documents / "VorpaSetup.exe", "mine too");
    // The first argument is the existing target, the second the link made to it: the data
    // directory itself becomes a link to the user's folder.
    VORPA_ASSERT_HOST_SYMLINK(documents, home.data);
    const std::string refused =
        "安装维护目录 " + path_to_utf8(home.data) + " 是链接或重解析点，已停止，未做任何更改；请删除该链接后重试";
    for (TaskKind kind : {TaskKind::Open, TaskKind::InstallOrRepair, TaskKind::Uninstall}) {
        CancelState cancel;
        TaskResult result = run(kind, cancel);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), refused);
        // A refusal leaves the cancel state as it was, so the caller can use it again.
        EXPECT_EQ(cancel.load(), CANCEL_RUNNING);
    }
    EXPECT_EQ(names_in(documents), (std::vector<std::string>{"VorpaSetup.exe", "install.log"}));
    EXPECT_EQ(test::read_file(documents / "install.log"), "mine");
    EXPECT_EQ(test::read_file(documents / "VorpaSetup.exe"), "mine too");
}

TEST(RunTask, AnInstallerDataDirectoryLinkThatLeadsNowhereIsRefusedAndNothingIsMadeWhereItPoints) {
    VORPA_SKIP_UNDER_WINE("dangling-host-links");
    LocalAppData home;
    // The target is never created. fs::exists follows links and reports false for such a path, so
    // a plain existence test would take the directory for missing and go on to create it.
    VORPA_ASSERT_HOST_SYMLINK(home.local / "gone", home.data);
    CancelState cancel;
    EXPECT_EQ(run(TaskKind::Uninstall, cancel).as_error(),
              "安装维护目录 " + path_to_utf8(home.data) + " 是链接或重解析点，已停止，未做任何更改；请删除该链接后重试");
    EXPECT_FALSE(fs::exists(home.local / "gone"));
}

TEST(RunTask, CancelBeforeTheFirstCheckEndsTheTaskAfterTakingTheLock) {
    LocalAppData home;
    // The first round creates the directory and the lock file; the later ones find both in place
    // and must end the same way.
    for (TaskKind kind : {TaskKind::Open, TaskKind::OpenAndWait, TaskKind::InstallOrRepair, TaskKind::Uninstall}) {
        CancelState cancel;
        ASSERT_TRUE(cancel.request_cancel());
        TaskResult result = run(kind, cancel);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), "已取消操作");
        // Created with its ancestors; nothing but the lock file in it.
        EXPECT_EQ(names_in(home.data), std::vector<std::string>{"maintenance.lock"});
        EXPECT_TRUE(lock_is_free(home.data));
    }
}

TEST(RunTask, HeldLockRefusesTheTaskAndLeavesTheLockFileAlone) {
    LocalAppData home;
    fs::create_directories(home.data);
    // The content is a marker: opening the file with truncation, or deleting and recreating it,
    // would lose the text.
    test::write_file(home.data / "maintenance.lock", "kept");
    {
        // Held until the end of this block; the run after it shows that the same directory is
        // usable again.
        auto held = open_maintenance_lock(home.data);
        ASSERT_TRUE(held.ok()) << held.error();
        for (TaskKind kind : {TaskKind::Open, TaskKind::InstallOrRepair, TaskKind::Uninstall}) {
            CancelState cancel;
            TaskResult result = run(kind, cancel);
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.as_error(), lock_refused_message());
            EXPECT_EQ(cancel.load(), CANCEL_RUNNING);
        }
        // A cancel is not even looked at while the lock is refused.
        CancelState cancelled;
        ASSERT_TRUE(cancelled.request_cancel());
        EXPECT_EQ(run(TaskKind::Open, cancelled).as_error(), lock_refused_message());
    }
    CancelState cancel;
    ASSERT_TRUE(cancel.request_cancel());
    EXPECT_EQ(run(TaskKind::Open, cancel).as_error(), "已取消操作");
    // Never truncated, never deleted.
    EXPECT_EQ(test::read_file(home.data / "maintenance.lock"), "kept");
}

TEST(RunTask, JobDirectoryOfTheInstallFlowIsCleanedUpBeforeTheLockIsReleased) {
    LocalAppData home;
    platform::clear_faults();  // restarts the call counts
    CancelState cancel;
    // A target that the flow refuses right after making its job directory (and before any
    // network request).
    TaskResult result = run(TaskKind::InstallOrRepair, cancel, "relative-vorpa-target");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.as_error(), "请选择完整的安装文件夹路径");
    EXPECT_GE(platform::fault_point_calls(platform::FaultPoint::CreateDirectory), 1);
    // The job directory was made before the target was refused, so its absence here shows the
    // cleanup.
    EXPECT_EQ(names_in(home.data), std::vector<std::string>{"maintenance.lock"});
    EXPECT_TRUE(lock_is_free(home.data));

    // The job directory is the install flow's first step, made under the lock.
    platform::arm_fault(platform::FaultPoint::CreateDirectory, 1);
    TaskResult refused = run(TaskKind::InstallOrRepair, cancel);
    // Disarmed before the assertions, since a failing ASSERT returns at once and would leave the
    // fault armed for later tests.
    platform::clear_faults();
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.as_error(), "创建安装任务目录失败 " + platform::os_error_from_code(5).text());
    EXPECT_TRUE(lock_is_free(home.data));
}

// Runs only as the child of the tests below: holds the maintenance lock until released.
TEST(MaintenanceLockChild, HoldLock) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the two-process tests";
    auto data = platform::installer_data_dir();
    ASSERT_TRUE(data.ok());
    auto lock = open_maintenance_lock(*data);
    // On failure the error text is sent instead, so the parent's comparison fails and shows the
    // reason.
    test::child_signal_ready(lock.ok() ? "locked" : lock.error());
    test::child_wait_for_release();
}

// Runs only as a child: a process that simply outlives its parent's handles.
TEST(MaintenanceLockChild, Wait) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the two-process tests";
    test::child_signal_ready("waiting");
    test::child_wait_for_release();
}

// A job directory is named job-, a process id, a dash and a number, and is removed when that
// process has ended. With 4120 as the ended id, job-4120-7 goes, while job-04120-1 and job-4120-01
// stay because of their leading zeros, and job-4120-4-5 because of its extra part.
TEST(RunTask, WorkDirectoriesOfKilledInstallersAreRemovedWhenATaskStarts) {
    LocalAppData home;
    fs::create_directories(home.data);
    const std::int64_t ended_id = test::id_of_an_ended_process("MaintenanceLockChild.Wait");
    ASSERT_GT(ended_id, 0);
    const std::string ended = std::to_string(ended_id);
    // Must stay alive until the task has run, or its directory would count as left by an ended
    // process.
    auto running = ChildProcess::start_self("MaintenanceLockChild.Wait");
    ASSERT_EQ(running.wait_ready(), "waiting");
    const std::string live = std::to_string(running.pid());
    const std::string own = std::to_string(platform::current_process_id());

    // Left by killed tasks: a downloaded package, a staged maintenance copy and a ready file, none.
    const std::map<std::string, std::vector<std::string>> removed = {
        {"job-" + ended + "-1741338301000000005", {"application.part"}},
        {"job-" + ended + "-7", {"maintenance.exe", "ready"}},
        {"job-" + ended + "-8", {}},
    };
    // Another installer's task under way, this process's own, and names not made by create_job_dir.
    const std::vector<std::string> kept = {
        "job-" + live + "-1741338301000000005",
        "job-" + own + "-1741338301000000005",
        "job-" + ended + "-1741338301000000005.old",
        "job-" + ended + "-01",
        "job-0" + ended + "-1",
        "job-" + ended,
        "Job-" + ended + "-2",
        "job" + ended + "-3",
        "job-" + ended + "-4-5",
        ".vorpa-stage-" + ended + "-6",
    };
    for (const auto& [name, files] : removed) {
        fs::create_directory(home.data / name);
        for (const std::string& file : files) test::write_file(home.data / name / file, "package bytes");
    }
    for (const std::string& name : kept) {
        fs::create_directory(home.data / name);
        test::write_file(home.data / name / "application.part", "package bytes");
    }
    // Known files go from a killed task's directory that holds something else; it stays with that.
    const std::string with_more = "job-" + ended + "-9";
    fs::create_directory(home.data / with_more);
    test::write_file(home.data / with_more / "application.part", "package bytes");
    test::write_file(home.data / with_more / "notes.txt", "mine");
    // A file, and a link to a folder elsewhere, named like a killed task's directory.
    const std::string file_named = "job-" + ended + "-10";
    test::write_file(home.data / file_named, "a file");
    const fs::path elsewhere = home.local / "elsewhere";
    fs::create_directories(elsewhere);
    // Uses a file name that the cleanup deletes, so following the link would lose this file.
    test::write_file(elsewhere / "application.part", "mine too");
    const std::string link_named = "job-" + ended + "-11";
    VORPA_ASSERT_HOST_SYMLINK(elsewhere, home.data / link_named);

    // The result is ignored: the cleanup happens as the task starts, and only what remains on disk
    // matters here.
    CancelState cancel;
    (void)run(TaskKind::Uninstall, cancel);

    std::vector<std::string> expected = kept;
    for (const std::string& name : {with_more, file_named, link_named, std::string("maintenance.lock")})
        expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> names = names_in(home.data);
    std::erase(names, "install.log");  // the flow's own, where it writes one
    EXPECT_EQ(names, expected);
    for (const std::string& name : kept) EXPECT_EQ(test::read_file(home.data / name / "application.part"), "package bytes") << name;
    EXPECT_EQ(names_in(home.data / with_more), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(test::read_file(home.data / file_named), "a file");
    EXPECT_EQ(platform::entry_type(home.data / link_named).value(), platform::EntryType::Link);
    EXPECT_EQ(test::read_file(elsewhere / "application.part"), "mine too");
    EXPECT_TRUE(lock_is_free(home.data));
    // Lets the child go and collects its exit code; 0 means the child's own test passed.
    EXPECT_EQ(running.wait(), 0);
}

TEST(RunTask, TheInstallerDataDirectoryIsMadeBelowALinkedLocalAppData) {
    // LOCALAPPDATA, or a folder above it, moved elsewhere and linked back: the installer data
    // directory is made and locked where the link leads. The data directory itself a link stays
    // refused (above).
    TempDir root;
    fs::create_directories(root / "moved" / "Local");
    VORPA_ASSERT_HOST_SYMLINK(root / "moved" / "Local", root / "local-link");
    VORPA_ASSERT_HOST_SYMLINK(root / "moved", root / "profile-link");
    // In the first pair the last folder is the link, in the second a folder above it; both lead to
    // the same real directory.
    const std::pair<fs::path, fs::path> cases[] = {
        {root / "local-link", root / "moved" / "Local"},
        {root / "profile-link" / "Local", root / "moved" / "Local"},
    };
    for (const auto& [local, real] : cases) {
        EnvGuard env("LOCALAPPDATA", path_to_utf8(local));
        CancelState cancel;
        ASSERT_TRUE(cancel.request_cancel());
        TaskResult result = run(TaskKind::InstallOrRepair, cancel);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), "已取消操作") << path_to_utf8(local);
        EXPECT_EQ(names_in(real / "VorpaInstaller"), std::vector<std::string>{"maintenance.lock"});
        EXPECT_TRUE(lock_is_free(real / "VorpaInstaller"));
        // Both cases share this directory, so it is removed to make the second one create it
        // again.
        fs::remove_all(real / "VorpaInstaller");
    }
}

TEST(RunTask, SecondInstallerProcessIsRefusedWhileTheFirstHoldsTheLock) {
    LocalAppData home;
    fs::create_directories(home.data);
    auto child = ChildProcess::start_self("MaintenanceLockChild.HoldLock");
    ASSERT_EQ(child.wait_ready(), "locked");

    CancelState cancel;
    TaskResult refused = run(TaskKind::InstallOrRepair, cancel);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.as_error(), lock_refused_message());
    EXPECT_EQ(names_in(home.data), std::vector<std::string>{"maintenance.lock"});

    EXPECT_EQ(child.wait(), 0);
    // The refused run left the state running, so the request is still accepted. The lock went with
    // the child, and the task now gets as far as the cancel check.
    ASSERT_TRUE(cancel.request_cancel());
    EXPECT_EQ(run(TaskKind::InstallOrRepair, cancel).as_error(), "已取消操作");
}

TEST(RunTask, ChildProcessDoesNotInheritTheLock) {
    LocalAppData home;
    fs::create_directories(home.data);
    auto held = open_maintenance_lock(home.data);
    ASSERT_TRUE(held.ok()) << held.error();
    // Started while the lock is held, and still running after the lock is closed.
    auto child = ChildProcess::start_self("MaintenanceLockChild.Wait");
    ASSERT_EQ(child.wait_ready(), "waiting");
    // Closes this process's handle while the child still runs. Had the child inherited a copy, the
    // file would stay locked and the next open would fail.
    ASSERT_TRUE(held->close().ok());

    auto again = open_maintenance_lock(home.data);
    EXPECT_TRUE(again.ok()) << again.error();
    again = fail("released");  // close it before the task takes its own
    CancelState cancel;
    ASSERT_TRUE(cancel.request_cancel());
    EXPECT_EQ(run(TaskKind::Open, cancel).as_error(), "已取消操作");
    EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace vorpa::deploy
