/*
 * Checks how a stage, a step or percentage and a task kind become a title and a bar fraction, and
 * how WindowProgressReporter carries them to the window. A report reaches install.log at once,
 * while its visible part is posted as a closure that touches the window when the event loop runs
 * it. So tests can read the log right after reporting, but must pump the loop before looking at
 * window fields.
 */
#include "shell/progress.h"

#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace vorpa::shell::testing {
namespace {

using S = ProgressStage;
using K = TaskKind;

// The second argument is a percentage in Download and a step number in Environment. For Open, step
// 0 reads as a check and step 1 as configuring; OpenAndWait says configuring from step 0 on.
TEST(StageTitle, FixedTextsPerStageAndKind) {
    EXPECT_EQ(stage_title(S::Prepare, 0, K::Open), "正在打开 Vorpa……");
    EXPECT_EQ(stage_title(S::Prepare, 0, K::InstallOrRepair), "正在准备");
    EXPECT_EQ(stage_title(S::Download, 37, K::InstallOrRepair), "正在下载程序......");
    EXPECT_EQ(stage_title(S::Verify, 0, K::InstallOrRepair), "正在安装程序......");
    EXPECT_EQ(stage_title(S::Deploy, 0, K::InstallOrRepair), "正在安装程序......");
    EXPECT_EQ(stage_title(S::Environment, 0, K::Open), "正在检查运行环境……");
    EXPECT_EQ(stage_title(S::Environment, 1, K::Open), "正在配置环境......");
    EXPECT_EQ(stage_title(S::Environment, 0, K::OpenAndWait), "正在配置环境......");
    EXPECT_EQ(stage_title(S::Launch, 0, K::Open), "正在打开 Vorpa……");
    EXPECT_EQ(stage_title(S::Launch, 0, K::OpenAndWait), "正在启动");
    EXPECT_EQ(stage_title(S::Uninstall, 0, K::Uninstall), "正在卸载 Vorpa");
    // Two ellipsis characters in the one form, six full stops in the other.
    EXPECT_EQ(std::string(stage_title(S::Launch, 0, K::Open)), "正在打开 Vorpa\u2026\u2026");
}

TEST(StageFraction, InstallSpansTheWholeBar) {
    EXPECT_EQ(stage_fraction(S::Prepare, 0, K::InstallOrRepair), 0.0f);
    EXPECT_EQ(stage_fraction(S::Download, 0, K::InstallOrRepair), 0.02f);
    // Download fills 2 to 64 percent of the bar, worked out in whole percent: 50 gives 2 + 62 * 50
    // / 100 = 33. At 99 the division drops its remainder, 61.38 to 61, hence 63.
    EXPECT_EQ(stage_fraction(S::Download, 50, K::InstallOrRepair), 0.33f);
    EXPECT_EQ(stage_fraction(S::Download, 99, K::InstallOrRepair), 0.63f);  // 2 + 6138 / 100
    EXPECT_EQ(stage_fraction(S::Download, 100, K::InstallOrRepair), 0.64f);
    EXPECT_EQ(stage_fraction(S::Verify, 0, K::InstallOrRepair), 0.64f);
    EXPECT_EQ(stage_fraction(S::Deploy, 0, K::InstallOrRepair), 0.66f);
    EXPECT_EQ(stage_fraction(S::Environment, 0, K::InstallOrRepair), 0.68f);
    EXPECT_EQ(stage_fraction(S::Environment, 1, K::InstallOrRepair), 0.72f);
    EXPECT_EQ(stage_fraction(S::Environment, 2, K::InstallOrRepair), 0.78f);
    EXPECT_EQ(stage_fraction(S::Launch, 0, K::InstallOrRepair), 0.98f);
    // Uninstall has no place on the install bar, so the answer is an empty optional rather than 0,
    // which would move the bar back to its start.
    EXPECT_EQ(stage_fraction(S::Uninstall, 0, K::InstallOrRepair), std::nullopt);
}

// The install bar's stretch from 68 to 100 percent is rescaled to a full bar: step 1 sits at 72,
// so (72 - 68) / 32 = 0.125, and Launch at 98 gives 30 / 32 = 0.9375. Prepare lies below 68 and is
// held at 0.
TEST(StageFraction, OpenAndWaitSpansTheRuntimeAndLaunchPart) {
    EXPECT_EQ(stage_fraction(S::Prepare, 0, K::OpenAndWait), 0.0f);  // never negative
    EXPECT_EQ(stage_fraction(S::Environment, 0, K::OpenAndWait), 0.0f);
    EXPECT_EQ(stage_fraction(S::Environment, 1, K::OpenAndWait), 0.125f);
    EXPECT_EQ(stage_fraction(S::Environment, 2, K::OpenAndWait), 0.3125f);
    EXPECT_EQ(stage_fraction(S::Launch, 0, K::OpenAndWait), 0.9375f);
}

TEST(StageFraction, OpenAndUninstallHaveNone) {
    // These kinds get no fraction even in stages that have one for an install, so a caller must
    // handle the empty optional.
    for (S stage : {S::Prepare, S::Environment, S::Launch, S::Uninstall}) {
        EXPECT_EQ(stage_fraction(stage, 0, K::Open), std::nullopt);
        EXPECT_EQ(stage_fraction(stage, 0, K::Uninstall), std::nullopt);
    }
}

// The count returned is of closures run, which tells a report that was not posted from one that
// was posted and then ignored.
struct ReporterTest : ::testing::Test, ShellFixture {
    // Applies what the reporter posted, as the UI thread does.
    int apply_posted() { return ui->run_posted(); }
};

// All three reports give the same title, fraction, cancel flag and empty detail, so one closure is
// posted. The log follows the message text instead: the second differs and is written, the third
// repeats it and is not.
TEST_F(ReporterTest, SameLookDifferentMessagesLogsBothPostsOnce) {
    WindowProgressReporter reporter(K::InstallOrRepair, weak());
    reporter.report_progress(S::Deploy, 0, "正在部署和登记，请等待安装结果", false);
    reporter.report_progress(S::Deploy, 0, "正在写入登记", false);
    reporter.report_progress(S::Deploy, 0, "正在写入登记", false);
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"正在部署和登记，请等待安装结果", "正在写入登记"}));
    EXPECT_EQ(apply_posted(), 1);
    EXPECT_EQ(window->writes, (std::vector<std::string>{"status_text=正在安装程序......", "can_cancel=false",
                                                        "progress=0.66", "progress_detail=",
                                                        "environment_step=false"}));
}

TEST_F(ReporterTest, DownloadLogsOnceAndShowsItsOwnTextAsTheDetail) {
    WindowProgressReporter reporter(K::InstallOrRepair, weak());
    reporter.report_progress(S::Prepare, 0, "正在读取和验证官网下载清单", true);
    reporter.report_progress(S::Download, 0, "正在下载 Vorpa 程序包", true);
    // From here the download text changes with the figures. It goes to the detail line and stays
    // out of the log, which would otherwise gain a line per update.
    reporter.report_progress(S::Download, 10, "1.0 MB / 10.0 MB · 计算中", true);
    reporter.report_progress(S::Download, 20, "2.0 MB / 10.0 MB · 1.0 MB/s", true);
    reporter.report_progress(S::Verify, 0, "正在核对 ZIP 和每个程序文件", true);
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"正在读取和验证官网下载清单", "正在下载 Vorpa 程序包",
                                                        "正在核对 ZIP 和每个程序文件"}));
    ui->run_posted();
    // Applied in posting order; the first download report has an empty detail line.
    std::vector<std::string> details;
    // The prefix is 16 characters long, so substr(16) leaves the value alone. Verify's entry is
    // empty, which shows that leaving Download clears the detail line.
    for (const auto& w : window->writes)
        if (w.rfind("progress_detail=", 0) == 0) details.push_back(w.substr(16));
    EXPECT_EQ(details, (std::vector<std::string>{"", "", "1.0 MB / 10.0 MB · 计算中", "2.0 MB / 10.0 MB · 1.0 MB/s", ""}));
    EXPECT_EQ(window->status_text, "正在安装程序......");
    EXPECT_FLOAT_EQ(window->progress, 0.64f);
}

TEST_F(ReporterTest, OpenReportsCarryNoFraction) {
    WindowProgressReporter reporter(K::Open, weak());
    reporter.report_environment_step(0, true);
    reporter.report_progress(S::Launch, 0, "正在启动 Vorpa", false);
    ui->run_posted();
    EXPECT_EQ(window->progress, 0.0f);
    // A progress of 0 could also come from writing 0, so the recorded writes are searched as well.
    // The match is anchored at the start and includes the equals sign, so progress_detail= does
    // not count.
    for (const auto& w : window->writes) EXPECT_NE(w.rfind("progress=", 0), 0u) << w;
    EXPECT_EQ(window->status_text, "正在打开 Vorpa……");
    EXPECT_FALSE(window->environment_step);
}

// The caller passes a step and the cancel flag but no text; the log message checked at the end is
// supplied by the reporter for step 1.
TEST_F(ReporterTest, EnvironmentStageSetsTheEnvironmentFlag) {
    WindowProgressReporter reporter(K::OpenAndWait, weak());
    reporter.report_environment_step(1, true);
    ui->run_posted();
    EXPECT_TRUE(window->environment_step);
    EXPECT_TRUE(window->can_cancel);
    EXPECT_FLOAT_EQ(window->progress, 0.125f);
    EXPECT_EQ(window->status_text, "正在配置环境......");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"正在下载微软官方运行环境"}));
}

// Each report here uses a different stage, so none is held back as a repeat of the one before, and
// what is lost is lost for the reason under test.
TEST_F(ReporterTest, ReportsAreDroppedWhileCancellingOrWithoutAWindow) {
    WindowProgressReporter reporter(K::InstallOrRepair, weak());
    // The flag is looked at when the closure runs, so a report posted by a worker cannot overwrite
    // the cancelling text.
    window->cancelling = true;
    window->status_text = "正在取消";
    reporter.report_progress(S::Download, 3, "x", true);
    ui->run_posted();
    EXPECT_EQ(window->status_text, "正在取消");
    EXPECT_TRUE(window->writes.empty());
    window.reset();
    reporter.report_progress(S::Verify, 0, "y", true);
    EXPECT_EQ(ui->run_posted(), 1);  // posted, then dropped on the UI thread
    ui->end_loop();
    reporter.report_progress(S::Deploy, 0, "z", false);  // no event loop: dropped, still logged
    EXPECT_EQ(log_messages().back(), "z");
}

TEST_F(ReporterTest, WeakHandleDoesNotUpgradeOnAWorkerThread) {
    WeakInstallerWindow handle = weak();
    // Starts out non-null so that the null seen after the join can only come from upgrade() on the
    // worker. The last check shows the window was still alive.
    std::shared_ptr<InstallerWindow> seen = window;
    std::thread([&] { seen = handle.upgrade(); }).join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_NE(handle.upgrade(), nullptr);
}

}  // namespace
}  // namespace vorpa::shell::testing
