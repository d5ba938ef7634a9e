#include "shell/task_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

#include "core/path_text.h"
#include "core/cancellation.h"
#include "platform/os_error.h"
#include "shell_fixture.h"
#include "support/temp_dir.h"

namespace vorpa::shell::testing {
namespace {

using Writes = std::vector<std::string>;

// GoogleTest builds a new fixture object for each test, so window, requests and retry kind start
// fresh. Loops inside one test share them, which is why those loops set the window fields again in
// every round.
struct TaskControlTest : ::testing::Test, ShellFixture {
    // Drops the writes made so far.
    void forget_writes() { window->writes.clear(); }

    // Starts a task of this kind on "/dir" that waits for `held` to open, then ends with `result`.
    Gate held;
    // The body keeps its own copy of `result`, because the argument is gone once this function
    // returns, while the task may end much later. It reaches the gate through `this`. The caller
    // has to open `held` before finish_task(), since the body returns only then.
    void start_held_task(const TaskControl& c, TaskKind kind,
                         TaskResult result = TaskResult::outcome({"完成", OutcomeCode::Done})) {
        body = [this, result](const TaskRequest&, CancelState&, ProgressReporter&) {
            held.wait();
            return result;
        };
        // Uninstall is refused without a target, so one is set for every kind. The agreement is
        // left alone: a caller that wants InstallOrRepair would have to accept it first.
        window->target_dir = "/dir";
        start_task(c, kind);
    }
};

TEST_F(TaskControlTest, InstallStartWritesTheWindowInOrderAndRunsOnTheTrimmedTarget) {
    window->agreement_accepted = true;
    // The text has ASCII blanks in front and an ideographic space (U+3000) behind. Both must go,
    // so trimming only ASCII blanks would fail here.
    window->target_dir = " \t/home/u/Programs/Vorpa\u3000";
    // Must be ignored, as the custom install choice is not switched on.
    window->install_dir = "/elsewhere";
    start_task(control(), TaskKind::InstallOrRepair);
    // The whole list is compared, so a missing, extra or reordered write fails. The window turns
    // busy first, then the traces of an earlier task are reset, and the status text comes last.
    EXPECT_EQ(window->writes, (Writes{"busy=true", "can_cancel=true", "cancel_dialog_open=false", "action_label=安装",
                                      "failed=false", "cancelling=false", "cancelled=false", "restart_notice=",
                                      "progress_visible=true", "progress=0", "progress_detail=",
                                      "environment_step=false", "status_text=正在准备"}));
    // The body may already have returned on its thread. The task still counts as running, because
    // that state ends when the result is handled and not when the work is done.
    EXPECT_TRUE(task_running());
    EXPECT_EQ(retry_kind(), TaskKind::InstallOrRepair);
    finish_task();
    // ASSERT leaves the test on failure, so requests[0] is not read from an empty vector.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].install_dir, fs::path("/home/u/Programs/Vorpa"));
    EXPECT_EQ(requests[0].kind, TaskKind::InstallOrRepair);
    EXPECT_EQ(spawned_names, (std::vector<std::string>{"vorpa-setup"}));
}

TEST_F(TaskControlTest, CustomInstallTakesTheDirectoryPageText) {
    window->agreement_accepted = true;
    // Switches the source of the directory from target_dir to install_dir. That text is trimmed
    // too: "  /chosen/dir " becomes "/chosen/dir".
    window->custom_install = true;
    window->target_dir = "/registered";
    window->install_dir = "  /chosen/dir ";
    start_task(control(), TaskKind::InstallOrRepair);
    finish_task();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].install_dir, fs::path("/chosen/dir"));
}

// Covers the kinds that need no agreement. The values are checked between start_task() and
// finish_task(), because the result would overwrite them.
TEST_F(TaskControlTest, FirstStatusAndLabelByKind) {
    struct Case {
        TaskKind kind;
        const char* label;
        const char* status;
        bool bar;
    };
    // Of these three only OpenAndWait shows the bar. Uninstall stands last, because an uninstall
    // that ends with Done makes the window refuse every later start.
    for (const Case& c : {Case{TaskKind::Open, "打开 Vorpa", "正在打开 Vorpa……", false},
                          Case{TaskKind::OpenAndWait, "打开 Vorpa", "正在准备", true},
                          Case{TaskKind::Uninstall, "卸载", "正在准备", false}}) {
        window->target_dir = "/dir";
        forget_writes();
        start_task(control(), c.kind);
        EXPECT_EQ(window->action_label, c.label);
        EXPECT_EQ(window->progress_visible, c.bar);
        ASSERT_FALSE(window->writes.empty());
        // The status is the final write of a start, so back() finds it whatever else the kind
        // writes before it.
        EXPECT_EQ(window->writes.back(), std::string("status_text=") + c.status);
        finish_task();
    }
}

// The refusal comes before any state changes: the hint is requested once, no thread is spawned,
// and the kind is not remembered, so a later retry has nothing to repeat.
TEST_F(TaskControlTest, InstallWithoutTheAgreementShowsTheHintAndStartsNothing) {
    window->target_dir = "/dir";
    start_task(control(), TaskKind::InstallOrRepair);
    EXPECT_EQ(window->agreement_hints, 1);
    EXPECT_TRUE(window->writes.empty());
    EXPECT_FALSE(task_running());
    EXPECT_EQ(retry_kind(), TaskKind::None);
    EXPECT_TRUE(spawned_names.empty());
}

TEST_F(TaskControlTest, RefusedStartsChangeNothing) {
    // An uninstall without a registered directory (blank text counts: it is tested untrimmed).
    start_task(control(), TaskKind::Uninstall);
    EXPECT_TRUE(window->writes.empty());
    // After a completed uninstall every kind is refused.
    window->uninstalled = true;
    // The agreement and a target are both given, so that `uninstalled` is the only reason left for
    // refusing the four kinds.
    window->agreement_accepted = true;
    window->target_dir = "/dir";
    for (TaskKind kind : {TaskKind::Open, TaskKind::OpenAndWait, TaskKind::InstallOrRepair, TaskKind::Uninstall})
        start_task(control(), kind);
    EXPECT_TRUE(window->writes.empty());
    EXPECT_EQ(window->agreement_hints, 0);
    EXPECT_TRUE(spawned_names.empty());
    EXPECT_EQ(retry_kind(), TaskKind::None);
}

TEST_F(TaskControlTest, GoneWindowStartsNothing) {
    // Taken while the window still exists. The control must not keep the window alive, and a start
    // through it has to notice that the window is gone.
    TaskControl c = control();
    window.reset();
    start_task(c, TaskKind::Open);
    EXPECT_TRUE(spawned_names.empty());
    EXPECT_FALSE(task_running());
}

// Unlike Uninstall, a plain open passes an empty target on: the task receives an empty path and
// has to deal with it itself.
TEST_F(TaskControlTest, OpenWithAnEmptyTargetIsNotRefusedHere) {
    start_task(control(), TaskKind::Open);
    finish_task();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].install_dir, fs::path());
}

TEST_F(TaskControlTest, SecondStartWhileATaskRunsChangesNothing) {
    start_held_task(control(), TaskKind::Uninstall);
    forget_writes();
    // Without this the install would be stopped by the missing agreement, and the test would not
    // show that the running task is what blocks it.
    window->agreement_accepted = true;
    start_task(control(), TaskKind::InstallOrRepair);
    start_task(control(), TaskKind::Open);
    EXPECT_TRUE(window->writes.empty());
    // The blocked starts must not replace the remembered kind, or a retry after this uninstall
    // would run something else.
    EXPECT_EQ(retry_kind(), TaskKind::Uninstall);
    held.open();
    finish_task();
    // Counted after the first task has ended, so a start that was queued instead of dropped would
    // show up here as well.
    EXPECT_EQ(requests.size(), 1u);
}

// The kind is remembered even though no thread came to life, so the retry button can repeat the
// start. The window must also leave the busy state here, since no task exists that could post a
// result later.
TEST_F(TaskControlTest, ThreadThatCannotStartIsAFailedResultThatCanBeRetried) {
    spawn_fails = true;
    window->target_dir = "/dir";
    start_task(control(), TaskKind::Open);
    EXPECT_FALSE(task_running());
    EXPECT_EQ(retry_kind(), TaskKind::Open);
    EXPECT_FALSE(window->busy);
    EXPECT_FALSE(window->can_cancel);
    EXPECT_FALSE(window->progress_visible);
    EXPECT_TRUE(window->failed);
    // The expected text is built from an error value with code 11 instead of a literal, because
    // the system's wording for a code differs between platforms.
    EXPECT_EQ(window->status_text, "无法启动安装任务 " + (platform::OsError{platform::OsError::Kind::Other, 11}).text());
    EXPECT_TRUE(log_messages().empty());
    spawn_fails = false;
    on_retry_task(control());
    finish_task();
    // Only the retry is counted: the first attempt failed before the body was reached.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, TaskKind::Open);
}

TEST_F(TaskControlTest, AThreadFailureTextShowsItsLineBreaksAndControlsAsEscapes) {
    spawn_fails = true;
    // A system message of more than one line, as Windows has some.
    spawn_error.detail = "没有足够的资源。\r\n请关闭其他程序\x1b[2J\u0085";
    window->target_dir = "/dir";
    start_task(control(), TaskKind::Open);
    EXPECT_TRUE(window->failed);
    EXPECT_EQ(window->status_text,
              "无法启动安装任务 没有足够的资源。\\r\\n请关闭其他程序\\u001B[2J\\u0085 (os error 11)");
}

TEST_F(TaskControlTest, ConfirmStartsInstallInInstallModeAndUninstallOtherwise) {
    window->agreement_accepted = true;
    window->target_dir = "/dir";
    on_open_app(control());
    finish_task();
    // The flag selects the task: false starts InstallOrRepair, which needs the agreement accepted
    // above, and true starts Uninstall. The uninstall goes last because it may end all further
    // tasks.
    on_confirm_action(control(), false);
    finish_task();
    on_confirm_action(control(), true);
    finish_task();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, TaskKind::Open);
    EXPECT_EQ(requests[1].kind, TaskKind::InstallOrRepair);
    EXPECT_EQ(requests[2].kind, TaskKind::Uninstall);
}

TEST_F(TaskControlTest, RetryWithNothingToRepeatDoesNothing) {
    // No start was accepted before, so the retry kind is still None.
    on_retry_task(control());
    EXPECT_TRUE(window->writes.empty());
    EXPECT_TRUE(spawned_names.empty());
}

TEST_F(TaskControlTest, FaultInsideTheTaskBecomesALoggedError) {
    // An exception that left a thread function would end the whole process through std::terminate.
    // It has to be caught around the body and turned into an error result, which then takes the
    // usual path to the window.
    body = [](const TaskRequest&, CancelState&, ProgressReporter&) -> TaskResult { throw std::runtime_error("boom"); };
    window->target_dir = "/dir";
    start_task(control(), TaskKind::Uninstall);
    finish_task();
    EXPECT_TRUE(window->failed);
    // The user sees a fixed text that points to the log; the exception's own text "boom" is not
    // shown.
    EXPECT_EQ(window->status_text, "安装任务异常结束，请查看日志");
    EXPECT_EQ(log_messages().back(), "安装任务异常结束，请查看日志");
    EXPECT_EQ(retry_kind(), TaskKind::Uninstall);
}

// The outcome table: what a finished task leaves in the window and in the retry kind.
struct OutcomeCase {
    const char* name;
    TaskKind kind;
    TaskResult result;
    // True makes the body request the cancellation itself before it returns, which stands for a
    // user who cancelled during the work.
    bool cancel_requested;
    bool failed;
    bool cancelled;
    // Empty when the result must leave no notice.
    const char* restart_notice;
    // What a retry would start after the result was handled; None when there is nothing to repeat.
    TaskKind retry_kind;
    // True when the result has to bring a minimized window back, false when it stays minimized.
    bool restored;
};
// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of the
// type. Without it a failing case would be printed as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class OutcomeTable : public TaskControlTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTable, ResultIsShownAndTheRetryKindAdjusted) {
    const OutcomeCase& c = GetParam();
    window->agreement_accepted = true;
    window->target_dir = "/dir";
    // Minimized from the start, so that restoring the window is a visible change.
    window->minimized = true;
    // Capturing by reference is enough, because finish_task() is called before the test returns.
    body = [&](const TaskRequest&, CancelState& cancel, ProgressReporter&) {
        if (c.cancel_requested) cancel.request_cancel();
        return c.result;
    };
    start_task(control(), c.kind);
    finish_task();
    EXPECT_FALSE(window->busy);
    EXPECT_FALSE(window->progress_visible);
    EXPECT_FALSE(window->can_cancel);
    EXPECT_FALSE(window->cancelling);
    EXPECT_EQ(window->failed, c.failed);
    EXPECT_EQ(window->cancelled, c.cancelled);
    EXPECT_EQ(window->restart_notice, c.restart_notice);
    EXPECT_EQ(window->status_text, c.result.is_error() ? c.result.as_error() : c.result.as_outcome().message);
    EXPECT_EQ(retry_kind(), c.retry_kind);
    EXPECT_EQ(window->minimized, !c.restored);
    // No row holds a completed uninstall or an opened product, the two results that would change
    // these checks.
    EXPECT_FALSE(window->uninstalled);
    EXPECT_FALSE(window->closed());
}

// InstallFailed and Cancelled both carry an error; only the cancel request moves the second from
// failed to cancelled. An install whose product is not ready is retried as OpenAndWait, since
// installing again is not needed, while a plain Open stays Open. Both reboot codes clear the retry
// kind and set a notice without counting as failures. OpenDoneKeepsRetry is the only row that
// leaves the window minimized.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OutcomeTable,
    ::testing::Values(
        OutcomeCase{"InstallNotReady", TaskKind::InstallOrRepair, TaskResult::outcome({"未就绪", OutcomeCode::AppNotReady}),
                    false, true, false, "", TaskKind::OpenAndWait, true},
        OutcomeCase{"OpenNotReady", TaskKind::Open, TaskResult::outcome({"未就绪", OutcomeCode::AppNotReady}), false,
                    true, false, "", TaskKind::Open, true},
        OutcomeCase{"OpenAndWaitNotReady", TaskKind::OpenAndWait,
                    TaskResult::outcome({"未就绪", OutcomeCode::AppNotReady}), false, true, false, "",
                    TaskKind::OpenAndWait, true},
        OutcomeCase{"RebootRequired", TaskKind::InstallOrRepair,
                    TaskResult::outcome({"需要重启", OutcomeCode::RebootRequired}), false, false, false, "需要重启电脑",
                    TaskKind::None, true},
        OutcomeCase{"Rebooting", TaskKind::OpenAndWait, TaskResult::outcome({"重启中", OutcomeCode::Rebooting}), false,
                    false, false, "电脑正在重启", TaskKind::None, true},
        OutcomeCase{"InstallFailed", TaskKind::InstallOrRepair, TaskResult::error("下载失败"), false, true, false, "",
                    TaskKind::InstallOrRepair, true},
        OutcomeCase{"UninstallFailed", TaskKind::Uninstall, TaskResult::error("卸载失败"), false, true, false, "",
                    TaskKind::Uninstall, true},
        OutcomeCase{"Cancelled", TaskKind::InstallOrRepair, TaskResult::error("已取消操作"), true, false, true, "",
                    TaskKind::InstallOrRepair, true},
        OutcomeCase{"OpenDoneKeepsRetry", TaskKind::Open, TaskResult::outcome({"已完成", OutcomeCode::Done}), false,
                    false, false, "", TaskKind::Open, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskControlTest, SuccessfulUninstallEndsAllTasks) {
    window->target_dir = "/dir";
    // Starts as true, so the false expected below must come from the finished uninstall.
    window->app_installed = true;
    body = [](const TaskRequest&, CancelState&, ProgressReporter&) {
        return TaskResult::outcome({"已卸载 Vorpa", OutcomeCode::Done});
    };
    start_task(control(), TaskKind::Uninstall);
    finish_task();
    EXPECT_FALSE(window->app_installed);
    EXPECT_TRUE(window->uninstalled);
    EXPECT_EQ(window->status_text, "已卸载 Vorpa");
    EXPECT_FALSE(window->failed);
    EXPECT_EQ(retry_kind(), TaskKind::None);
    // From here each entry point is tried once more. All have to be refused without a write, and
    // the request count stays at the one uninstall.
    forget_writes();
    on_open_app(control());
    on_retry_task(control());
    on_confirm_action(control(), true);
    EXPECT_TRUE(window->writes.empty());
    EXPECT_EQ(requests.size(), 1u);
}

// The product opened: after a plain open the window closes at once; after an install the bar
// shows full first and the window closes when the timer fires.
struct OpenedCase {
    const char* name;
    TaskKind kind;
    const char* status;
    // Only the writes made by the result; those of the start are dropped before.
    Writes writes;
    std::optional<std::chrono::milliseconds> close_after;  // none: closed at once
};
void PrintTo(const OpenedCase& c, std::ostream* os) { *os << c.name; }

class OpenedProduct : public TaskControlTest, public ::testing::WithParamInterface<OpenedCase> {};

TEST_P(OpenedProduct, ClosesTheWindow) {
    const OpenedCase& c = GetParam();
    window->agreement_accepted = c.kind == TaskKind::InstallOrRepair;  // only an install asks for it
    window->target_dir = "/dir";
    // Inside this lambda `c` is the task control, not the case. The request passes through the
    // real close rule, which keeps the window while a task runs, so closing also shows that the
    // running state was cleared first.
    window->set_close_request_handler([c = control()] { return on_close_requested(c); });
    body = [&c](const TaskRequest&, CancelState&, ProgressReporter&) {
        return TaskResult::outcome({c.status, OutcomeCode::AppOpened});
    };
    start_task(control(), c.kind);
    forget_writes();
    finish_task();
    EXPECT_EQ(window->writes, c.writes);
    // The window stays busy although the task is over, so it does not become usable again just
    // before it closes.
    EXPECT_TRUE(window->busy);
    if (!c.close_after) {
        EXPECT_TRUE(window->closed());
        return;
    }
    ASSERT_EQ(ui->timers.size(), 1u);
    EXPECT_EQ(ui->timers[0].first, *c.close_after);
    EXPECT_TRUE(window->progress_visible);
    EXPECT_FALSE(window->closed());
    // Still the kind that ran: opening the product does not clear the retry kind.
    EXPECT_EQ(retry_kind(), c.kind);
    ui->fire_timers();
    EXPECT_TRUE(window->closed());
}

// Both lists begin with the same five writes and differ in the last one: a close request, or the
// bar set to 1. Neither holds busy=false, and the result's message is not written to the status
// text.
INSTANTIATE_TEST_SUITE_P(
    Opened, OpenedProduct,
    ::testing::Values(OpenedCase{"AtOnceAfterAPlainOpen", TaskKind::Open, "已打开",
                                 Writes{"can_cancel=false", "cancel_dialog_open=false", "cancelling=false",
                                        "progress_detail=", "environment_step=false", "close_request"},
                                 std::nullopt},
                      OpenedCase{"AfterAnInstallWithAFullBarFor350ms", TaskKind::InstallOrRepair, "已就绪",
                                 Writes{"can_cancel=false", "cancel_dialog_open=false", "cancelling=false",
                                        "progress_detail=", "environment_step=false", "progress=1"},
                                 std::chrono::milliseconds(350)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskControlTest, SuccessfulInstallRefreshesInstallationsBeforeAppInstalled) {
    test::TempDir dirs;
    const fs::path installed = dirs / "Vorpa";
    fs::create_directories(installed);
    // The directory and the program file are real, because app_installed depends on a vorpa.exe
    // being found in the target.
    test::write_file(installed / "vorpa.exe", "program");
    // The installed directory is the second entry, which gives selected_install=1 below.
    registered = {dirs / "Other", installed};
    // Shown as 1.4.2-beta.1+7: the pre-release part follows a hyphen and the build part a plus
    // sign.
    versions[installed] = SemVer{1, 4, 2, "beta.1", "7"};
    window->agreement_accepted = true;
    window->custom_install = true;
    window->install_dir = " " + path_to_utf8(installed) + " ";
    // The target points to the other installation at first, so the switch to the new directory
    // shows up as a write.
    window->target_dir = path_to_utf8(dirs / "Other");
    body = [](const TaskRequest&, CancelState&, ProgressReporter&) {
        return TaskResult::outcome({"安装完成，但 Vorpa 未能启动", OutcomeCode::Done});
    };
    start_task(control(), TaskKind::InstallOrRepair);
    forget_writes();
    finish_task();
    const std::string dir = path_to_utf8(installed);
    // The list of installations comes before the selected row and the target that refer to it, and
    // the version before app_installed. The status text is last, when the rest of the window
    // already fits the new state.
    EXPECT_EQ(window->writes,
              (Writes{"can_cancel=false", "cancel_dialog_open=false", "cancelling=false", "progress_detail=",
                      "environment_step=false", "busy=false", "progress_visible=false", "cancelled=false",
                      "failed=false", "restart_notice=", "existing_installs=[" + path_to_utf8(dirs / "Other") + "|" + dir + "]",
                      "selected_install=1", "target_dir=" + dir, "custom_install=false",
                      "installed_version=1.4.2-beta.1+7", "app_installed=true",
                      "status_text=安装完成，但 Vorpa 未能启动"}));
    EXPECT_EQ(log_messages().back(), "安装完成，但 Vorpa 未能启动");
}

TEST_F(TaskControlTest, InstallIntoAnUnlistedDirectorySelectsNoRow) {
    // The refreshed list does not hold the installed directory (it is registered in another
    // spelling, say): no row of the picker names it, so none is selected.
    test::TempDir dirs;
    registered = {dirs / "A", dirs / "B"};
    window->agreement_accepted = true;
    window->custom_install = true;
    window->install_dir = path_to_utf8(dirs / "Chosen");
    start_task(control(), TaskKind::InstallOrRepair);
    finish_task();
    EXPECT_EQ(window->existing_installs, (std::vector<std::string>{path_to_utf8(dirs / "A"), path_to_utf8(dirs / "B")}));
    // The list has two rows, 0 and 1, so 2 is one past the end and stands for no selection. The
    // target still names the chosen directory.
    EXPECT_EQ(window->selected_install, 2);
    EXPECT_EQ(window->target_dir, path_to_utf8(dirs / "Chosen"));
}

// Only a successful install turns the custom choice into the new target. After a failure the
// choice and its text must remain, so that a retry uses the same directory.
TEST_F(TaskControlTest, FailedInstallKeepsTheDirectoryChoice) {
    window->agreement_accepted = true;
    window->custom_install = true;
    window->install_dir = "/chosen";
    body = [](const TaskRequest&, CancelState&, ProgressReporter&) { return TaskResult::error("失败"); };
    start_task(control(), TaskKind::InstallOrRepair);
    finish_task();
    EXPECT_TRUE(window->custom_install);
    EXPECT_EQ(window->install_dir, "/chosen");
    EXPECT_FALSE(window->app_installed);  // a relative or missing target holds no vorpa.exe
}

// A folder typed with a final separator (or a doubled one, or a "." name) is installed under its
// one clean spelling; the window shows that spelling, so the picker finds the installation among
// the registered ones and the version probe's directory matches it.
TEST_F(TaskControlTest, InstallIntoAFolderTypedWithAFinalSeparatorSelectsItsRow) {
    // Each round has its own temporary directory but shares the window, which still holds the
    // previous round's target and version.
    for (const char* suffix : {"/", "//", "/.", "/./"}) {
        SCOPED_TRACE(suffix);
        test::TempDir dirs;
        const fs::path installed = dirs / "Apps" / "Vorpa";
        fs::create_directories(installed);
        test::write_file(installed / "vorpa.exe", "program");
        registered = {dirs / "Other", installed};
        // Empty pre-release and build parts add no hyphen or plus sign, so the version reads
        // 2.0.1.
        versions[installed] = SemVer{2, 0, 1, "", ""};
        window->agreement_accepted = true;
        // Needed in every round, because a successful install switches the custom choice off.
        window->custom_install = true;
        window->install_dir = path_to_utf8(installed) + suffix;
        start_task(control(), TaskKind::InstallOrRepair);
        finish_task();
        EXPECT_EQ(window->existing_installs,
                  (std::vector<std::string>{path_to_utf8(dirs / "Other"), path_to_utf8(installed)}));
        EXPECT_EQ(window->selected_install, 1);
        EXPECT_EQ(window->target_dir, path_to_utf8(installed));
        EXPECT_EQ(window->installed_version, "2.0.1");
        EXPECT_TRUE(window->app_installed);
    }
}

// A result message that carries text from outside (here a refused package path with a line break
// and a forged log line after it) is shown on one line, escaped as install.log writes it; the
// window's own messages have no control characters and are shown as they are.
TEST_F(TaskControlTest, ControlCharactersOfAResultAreShownEscaped) {
    const std::string forged = "[2026-12-17 04:38:36] Vorpa 9.9.9 已安装，主界面已就绪";
    struct Case {
        TaskResult result;
        std::string shown;
    };
    const Case cases[] = {
        {TaskResult::error("不安全的更新路径: resources/x\n" + forged),
         "不安全的更新路径: resources/x\\n" + forged},
        {TaskResult::error("失败\r\n\t第二行\x1B[0m\xC2\x85\xE2\x80\xA8"), "失败\\r\\n\\t第二行\\u001B[0m\\u0085\\u2028"},
        {TaskResult::outcome({"安装完成，但 Vorpa 未能启动: a\nb", OutcomeCode::AppNotReady}),
         "安装完成，但 Vorpa 未能启动: a\\nb"},
        {TaskResult::error("下载服务返回 HTTP 404"), "下载服务返回 HTTP 404"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        window->agreement_accepted = true;
        window->target_dir = "/dir";
        body = [&](const TaskRequest&, CancelState&, ProgressReporter&) { return c.result; };
        start_task(control(), TaskKind::InstallOrRepair);
        finish_task();
        EXPECT_TRUE(window->failed);
        EXPECT_EQ(window->status_text, c.shown);
        EXPECT_EQ(window->status_text.find('\n'), std::string::npos);
        // The log gets the same escaped text as the window.
        EXPECT_EQ(log_messages().back(), c.shown);
    }
}

// Checks the success path of an uninstall separately, since it ends in the uninstalled state and
// not in the failed one checked above.
TEST_F(TaskControlTest, ControlCharactersOfAFinishedUninstallAreShownEscaped) {
    window->target_dir = "/dir";
    body = [](const TaskRequest&, CancelState&, ProgressReporter&) {
        return TaskResult::outcome({"已卸载\n[t] 伪造", OutcomeCode::Done});
    };
    start_task(control(), TaskKind::Uninstall);
    finish_task();
    EXPECT_TRUE(window->uninstalled);
    EXPECT_EQ(window->status_text, "已卸载\\n[t] 伪造");
}

TEST_F(TaskControlTest, CancelBeforeThePointOfNoReturnEndsTheTaskCancelled) {
    // `reached` tells the test that the body is at work, and `go_on` holds the body until the
    // cancel was handled. Without the pair the body could finish before the cancel arrives.
    Gate reached, go_on;
    body = [&](const TaskRequest&, CancelState& cancel, ProgressReporter& reporter) {
        reporter.report_progress(ProgressStage::Prepare, 0, "正在读取和验证官网下载清单", true);
        reached.open();
        go_on.wait();
        reporter.report_progress(ProgressStage::Download, 5, "正在下载 Vorpa 程序包", true);
        // Reporting progress does not stop the body; it has to ask for the cancellation itself and
        // return the error text. Had the cancel been missed, the AppOpened outcome below would be
        // returned instead.
        if (auto checked = check_cancelled(cancel); !checked) return TaskResult::error(checked.error());
        return TaskResult::outcome({"不应完成", OutcomeCode::AppOpened});
    };
    window->agreement_accepted = true;
    window->target_dir = "/dir";
    start_task(control(), TaskKind::InstallOrRepair);
    reached.wait();
    window->cancel_dialog_open = true;  // the user opened the dialog and confirmed
    forget_writes();
    on_cancel_task(control());
    EXPECT_EQ(window->writes, (Writes{"can_cancel=false", "cancel_dialog_open=false", "cancelling=true",
                                      "environment_step=false", "status_text=正在取消"}));
    go_on.open();
    finish_task();
    EXPECT_TRUE(window->cancelled);
    EXPECT_FALSE(window->failed);
    EXPECT_EQ(window->status_text, "已取消操作");
    // The progress reports that arrived while cancelling did not overwrite "正在取消".
    auto it = std::find(window->writes.begin(), window->writes.end(), "status_text=正在下载程序......");
    EXPECT_EQ(it, window->writes.end());
}

TEST_F(TaskControlTest, CancelAfterThePointOfNoReturnKeepsTheDialogAndTheTaskCompletes) {
    Gate committed, go_on;
    body = [&](const TaskRequest&, CancelState& cancel, ProgressReporter&) {
        (void)mark_point_of_no_return(cancel);
        // Opened only after the point of no return is marked, so the cancel below is certain to
        // come too late.
        committed.open();
        go_on.wait();
        return TaskResult::outcome({"安装完成", OutcomeCode::Done});
    };
    window->agreement_accepted = true;
    window->target_dir = "/dir";
    start_task(control(), TaskKind::InstallOrRepair);
    committed.wait();
    window->cancel_dialog_open = true;
    forget_writes();
    on_cancel_task(control());
    // The refused cancel only withdraws the possibility to cancel. It does not write
    // cancelling=true, and the dialog stays until the result closes it.
    EXPECT_EQ(window->writes, (Writes{"can_cancel=false"}));
    EXPECT_TRUE(window->cancel_dialog_open);
    go_on.open();
    finish_task();
    EXPECT_FALSE(window->cancelled);
    EXPECT_FALSE(window->failed);
    EXPECT_FALSE(window->cancel_dialog_open);
    EXPECT_EQ(window->status_text, "安装完成");
}

TEST_F(TaskControlTest, CancelActsOnlyWhileATaskRunsAndTheDialogIsOpen) {
    // An open dialog alone is not enough; the second half checks the opposite case, a running task
    // with the dialog closed.
    window->cancel_dialog_open = true;
    on_cancel_task(control());  // no task
    EXPECT_TRUE(window->writes.empty());

    start_held_task(control(), TaskKind::Open);
    forget_writes();
    on_cancel_task(control());  // the dialog was closed by the start
    EXPECT_TRUE(window->writes.empty());
    held.open();
    finish_task();
}

TEST_F(TaskControlTest, CloseRequestRules) {
    TaskControl c = control();
    window->set_close_request_handler([c] { return on_close_requested(c); });
    // The callback holds a weak handle. An owning one, stored in the window itself, would keep the
    // window alive past the reset() at the end of this test.
    window->on_minimize_window([w = weak()] {
        if (auto win = w.upgrade()) win->set_window_minimized(true);
    });
    // Idle: the window closes.
    EXPECT_EQ(on_close_requested(c), CloseDecision::Close);
    // The cancel dialog is open: kept, nothing else.
    window->cancel_dialog_open = true;
    forget_writes();
    EXPECT_EQ(on_close_requested(c), CloseDecision::KeepOpen);
    EXPECT_TRUE(window->writes.empty());
    window->cancel_dialog_open = false;
    // A task runs: kept and minimised; the failed result restores it.
    start_held_task(c, TaskKind::Open, TaskResult::error("失败"));
    // Goes through the registered handler, unlike the direct calls above, so that the answer is
    // recorded and the minimize callback gets its turn.
    window->request_window_close();
    EXPECT_EQ(window->close_answers.back(), CloseDecision::KeepOpen);
    EXPECT_TRUE(window->minimized);
    held.open();
    finish_task();
    EXPECT_FALSE(window->minimized);
    // The window gone: let it close.
    window.reset();
    EXPECT_EQ(on_close_requested(c), CloseDecision::Close);
}

TEST_F(TaskControlTest, ResultForAGoneWindowLeavesTheStateAlone) {
    start_held_task(control(), TaskKind::Open);
    window.reset();
    held.open();
    // The post is awaited and run by hand, as the window that would show the result no longer
    // exists.
    ui->wait_for_posts(1);
    ui->run_posted();
    // The result handler finds no window and leaves before touching the state, so the task still
    // counts as running.
    EXPECT_TRUE(task_running());
}

TEST_F(TaskControlTest, ResultPostedAfterTheLoopEndedIsDropped) {
    start_held_task(control(), TaskKind::Open);
    // The loop has to end before the gate opens, otherwise the result could still be posted in
    // time.
    ui->end_loop();
    // With the loop ended there is no post to wait for, so the log is polled instead, for at most
    // 2000 steps of 5 ms, or 10 seconds.
    held.open();
    // The task still logs its result; nothing reaches the window.
    for (int i = 0; i < 2000 && log_messages().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"完成"}));
    EXPECT_EQ(ui->run_posted(), 0);
}

// Checks the rule without window or thread. The arguments are the kind that ran, its outcome and
// the retry kind so far; here the first and the third are equal in every row, so an unchanged
// result means that the retry kind was kept.
TEST(RetryKindTable, FollowsTheOutcome) {
    using K = TaskKind;
    using C = OutcomeCode;
    EXPECT_EQ(retry_kind_after(K::Uninstall, C::Done, K::Uninstall), K::None);
    EXPECT_EQ(retry_kind_after(K::InstallOrRepair, C::Done, K::InstallOrRepair), K::InstallOrRepair);
    EXPECT_EQ(retry_kind_after(K::Open, C::AppOpened, K::Open), K::Open);
    // The only row that leads to a different task: the files are in place, so just the opening is
    // repeated.
    EXPECT_EQ(retry_kind_after(K::InstallOrRepair, C::AppNotReady, K::InstallOrRepair), K::OpenAndWait);
    EXPECT_EQ(retry_kind_after(K::OpenAndWait, C::AppNotReady, K::OpenAndWait), K::OpenAndWait);
    EXPECT_EQ(retry_kind_after(K::Open, C::AppNotReady, K::Open), K::Open);
    // A pending restart clears the retry kind even for a plain open.
    EXPECT_EQ(retry_kind_after(K::Open, C::RebootRequired, K::Open), K::None);
    EXPECT_EQ(retry_kind_after(K::InstallOrRepair, C::Rebooting, K::InstallOrRepair), K::None);
    EXPECT_EQ(retry_kind_after(K::Uninstall, C::Failed, K::Uninstall), K::Uninstall);
}

}  // namespace
}  // namespace vorpa::shell::testing
