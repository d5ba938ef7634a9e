/*
 * Runs the open flow with a runtime already registered, so no bootstrapper is needed. The flow
 * checks the directory and its program before it reports anything, then reports the environment
 * check, commits the cancel state and starts the product. A refused directory, a cancel or a
 * failed plain Open ends as an error, while OpenAndWait with a product that is already running or
 * never reports ends as an AppNotReady outcome. The tests tell these stages apart by the reports,
 * the cancel state and whether the product left a start record.
 */
#include "deploy/open_flow.h"

#include <gtest/gtest.h>

#include <optional>

#include "open_flow_fixture.h"
#include "platform/file.h"
#include "platform/os_error.h"

namespace vorpa::deploy {
namespace {

using namespace testing;
using test::RecordingReporter;
using test::Report;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST_F(OpenFlowTest, OpenStartsTheProductAndReturnsAtOnce) {
    register_runtime("120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"已请求打开 Vorpa", OutcomeCode::AppOpened}));
    // The task returns without waiting for the product, so record() does the waiting here.
    auto started = product.record();
    EXPECT_EQ(started["ready_file"], "(unset)");  // the installer's environment, unchanged
    EXPECT_EQ(fs::path(started["cwd"]), fs::canonical(product.dir.path()));
    // The exact list also shows that the registered runtime was accepted: there is no download or
    // install step between the two reports.
    EXPECT_EQ(reporter.reports, (std::vector<Report>{kChecking, kLaunching}));
    EXPECT_EQ(cancel.load(), CANCEL_COMMITTED);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(OpenFlowTest, ChecksOfTheDirectoryAndItsProduct) {
    register_runtime("120.0.2210.91");
    {
        InstalledProduct product("never", "1.4.2.0");
        // The rest of the install directory stays, so the missing program is what gets refused.
        fs::remove(product.exe);
        TaskResult result = open(product, TaskKind::Open);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), "此目录没有 Vorpa 主程序");
    }
    {
        CancelState fresh;
        InstalledProduct product("never");  // no version resource
#ifdef _WIN32
        // The Windows program carries the product's version resource from its build: here it
        // names another product, which gives no version of Vorpa either.
        test::set_program_version_block(product.exe, test::product_version_block("其他产品", "1.4.2.0"));
#endif
        TaskResult result = run_task(TaskRequest{product.dir.path(), TaskKind::OpenAndWait}, fresh, reporter);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), "目标文件没有可核实的 Vorpa 产品版本");
        EXPECT_FALSE(product.started());
    }
    {
        CancelState fresh;
        // The path is refused for being relative, before the question of a program in it comes up.
        TaskResult result = run_task(TaskRequest{"relative/dir", TaskKind::Open}, fresh, reporter);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), "请选择完整的安装文件夹路径");
    }
    {
        // An interrupted transaction's recovery marker blocks the directory.
        CancelState fresh;
        InstalledProduct product("never", "1.4.2.0");
        test::write_file(product.dir / ".vorpa-setup-in-progress", "/tmp/vorpa-updater/transaction-1-2\n");
        TaskResult result = run_task(TaskRequest{product.dir.path(), TaskKind::Open}, fresh, reporter);
        ASSERT_TRUE(result.is_error());
        // A match at position 0 makes this a prefix test; the rest of the message is left open.
        EXPECT_EQ(result.as_error().rfind("发现上次安装或卸载未完成", 0), 0u) << result.as_error();
        EXPECT_FALSE(product.started());
    }
    // The reporter is shared by the four blocks, so none of them got as far as the environment
    // check. The cancel state below belongs to the first block alone, as the others use their own.
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_EQ(cancel.load(), CANCEL_RUNNING);
}

TEST_F(OpenFlowTest, OpenThatCannotStartIsAnError) {
    register_runtime("120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
#ifdef _WIN32
    // Windows has no execute permission to take away: once the checks have read the program, it
    // is held open without sharing, which keeps the system from loading it.
    std::optional<platform::File> held;
    reporter.on_report = [&](const Report& r) {
        // The launch report comes before the start, which leaves just enough room to lock the
        // file. held lives outside the callback so that the handle is still open when the start is
        // tried.
        if (r.stage != ProgressStage::Launch) return;
        auto file = platform::File::open(product.exe, {.access = platform::kAccessRead, .share = platform::kShareNone});
        ASSERT_TRUE(file) << file.error().text();
        held = std::move(*file);
    };
    const std::string refused = platform::sharing_violation_error().text();
#else
    // Read permission stays, so the version check still passes and the start is the step that
    // fails.
    fs::permissions(product.exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    const std::string refused = "Permission denied (os error 13)";
#endif
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_TRUE(result.is_error());
    // A plain Open reports a failed start as an error, where launch_and_wait_ready turns it into
    // an AppNotReady outcome.
    EXPECT_EQ(result.as_error(), "启动 Vorpa 失败 " + refused);
    EXPECT_FALSE(product.started());
}

TEST_F(OpenFlowTest, OpenAndWaitWaitsForTheFirstWindow) {
    register_runtime("110.0.1531.0");
    InstalledProduct product("ready-hold", "1.4.2.0");
    TaskResult result = open(product, TaskKind::OpenAndWait);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    // The text carries no version although the program has one: the flow leaves it out.
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"Vorpa 已安装，主界面已就绪", OutcomeCode::AppOpened}));
    fs::path ready = product.record()["ready_file"];
    EXPECT_EQ(ready.filename(), "ready");
    // The file sits two levels below the data directory, as data/job-.../ready, so each task has
    // its own directory to wait on and to remove.
    EXPECT_EQ(ready.parent_path().parent_path(), data);
    EXPECT_EQ(path_to_utf8(ready.parent_path().filename()).rfind("job-", 0), 0u);
    // The job directory and its ready file are gone.
    EXPECT_FALSE(fs::exists(ready.parent_path()));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(reporter.reports, (std::vector<Report>{kChecking, kLaunching}));
}

TEST_F(OpenFlowTest, OpenAndWaitEndsAtTheLimitWhenTheProductNeverReports) {
    register_runtime("120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    // Calls the flow directly because the shorter limit goes in through OpenFlowOptions, which
    // open() does not pass on.
    TaskResult result = run_open_flow(TaskRequest{product.dir.path(), TaskKind::OpenAndWait}, cancel, reporter,
                                      OpenFlowOptions{.ready = {.limit = 1s}});
    ASSERT_FALSE(result.is_error());
    EXPECT_EQ(result.as_outcome(),
              (TaskOutcome{"程序已安装，打开 Vorpa 超时。请检查是否已有窗口，再重试。", OutcomeCode::AppNotReady}));
}

TEST_F(OpenFlowTest, OpenAndWaitDoesNotStartASecondProduct) {
    register_runtime("120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    auto running = platform::start_process(product.exe, {.working_directory = product.dir.path()});
    ASSERT_TRUE(running);
    // Reading the record waits until the first product is up, so the task below meets a running
    // process.
    std::string first_pid = product.record()["pid"];
    TaskResult result = open(product, TaskKind::OpenAndWait);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"请关闭此目录的 Vorpa 和更新器，然后重试", OutcomeCode::AppNotReady}));
    // An unchanged id shows that no second product wrote its own record over the first.
    EXPECT_EQ(product.record()["pid"], first_pid);
    EXPECT_EQ(first_pid, std::to_string(running->id()));
}

TEST_F(OpenFlowTest, CancelBeforeTheStartEndsTheTask) {
    register_runtime("120.0.2210.91");
    InstalledProduct product("ready-hold", "1.4.2.0");
    reporter.on_report = [&](const Report& r) {
        // The cancel arrives inside the report of the environment check, before the commit, so it
        // is still accepted and the launch never happens.
        if (r.stage == ProgressStage::Environment) cancel.request_cancel();
    };
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.as_error(), "已取消操作");
    EXPECT_FALSE(product.started());
}
}  // namespace
}  // namespace vorpa::deploy
