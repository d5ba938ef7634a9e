// The open flow when the runtime is missing: its bootstrapper signed at test time and served
// from a loopback server.
#include <gtest/gtest.h>

#include "open_flow_fixture.h"
#include "support/code_signing.h"

namespace vorpa::deploy {
namespace {

using namespace testing;
using test::RecordingReporter;
using test::Report;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The runtime is missing: the bootstrapper comes from a loopback server named by the settings.
class OpenFlowRuntimeTest : public OpenFlowTest {
protected:
    test::TestCa tls_ca{env.dir()};
    // Built from tls_ca, which must stay declared above it.
    std::unique_ptr<test::TestServer> server = test::TestServer::https(tls_ca);
    test::TempDir signing_dir;
    test::TestCodeSigningCa signing_ca{signing_dir.path()};
    // The guards are pointers because their values, the server's URL and the anchors path, are put
    // together in SetUp. Declared last, they restore the environment before the server and the
    // directories go away.
    std::unique_ptr<test::EnvGuard> url_env;
    std::unique_ptr<test::EnvGuard> anchors_env;

    void SetUp() override {
        // One anchors file for both the TLS server and the code signature.
        fs::path anchors = signing_dir / "anchors.pem";
        // PEM certificates can be joined by plain concatenation. Both roots are needed: one for
        // the HTTPS connection, the other for the bootstrapper's signature.
        test::write_file(anchors, test::read_file(tls_ca.ca_file()) + test::read_file(signing_ca.ca_file()));
        url_env = std::make_unique<test::EnvGuard>("VORPA_SETUP_WEBVIEW2_URL", server->url(kLink));
        anchors_env = std::make_unique<test::EnvGuard>("VORPA_SETUP_EXTRA_CA_FILE", path_to_utf8(anchors));
        // OpenFlowTest::TearDown takes this back.
        platform::set_test_installer_runner(VORPA_TEST_BOOTSTRAPPER);
    }
    void serve_bootstrapper(const std::string& instruction) {
        // Signing comes last because the signature has to cover the instruction. For "exit=3010"
        // the embedded text is "VORPA-TEST-BOOTSTRAPPER:exit=3010;;".
        server->on(kLink, test::ScriptedResponse::ok(test::sign_pe(
                              test::build_test_pe("VORPA-TEST-BOOTSTRAPPER:" + instruction + ";;"),
                              signing_ca.issue_leaf({}), signing_dir.path())));
    }
    // Drops only adjacent repeats, so several reports of one step count once while a step back
    // stays visible: 0, 1, 1, 2 gives {0, 1, 2}, but 0, 1, 0 stays as it is.
    std::vector<int> environment_steps() const {
        std::vector<int> steps;
        for (const Report& r : reporter.reports)
            if (r.stage == ProgressStage::Environment && (steps.empty() || steps.back() != r.sub_step))
                steps.push_back(r.sub_step);
        return steps;
    }
};

TEST_F(OpenFlowRuntimeTest, InstallsTheRuntimeThenOpens) {
    // A registered runtime can be too old and then counts as missing. This version leads to the
    // bootstrapper, while 110.0.1531.0 in OpenAndWaitWaitsForTheFirstWindow is accepted, so the
    // minimum lies between them.
    register_runtime("109.0.1518.78");
    serve_bootstrapper("exit=0;pv=120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    // The product runs in mode "never", yet the outcome is AppOpened: Open asks for the start and
    // does not wait for a ready report.
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"已请求打开 Vorpa", OutcomeCode::AppOpened}));
    EXPECT_TRUE(fs::exists(record / "executed.bin"));
    EXPECT_EQ(environment_steps(), (std::vector<int>{0, 1, 2}));
    // Committed by the runtime step, not a second time before the start.
    EXPECT_EQ(cancel.load(), CANCEL_COMMITTED);
    EXPECT_EQ(reporter.reports.back(), kLaunching);
    EXPECT_FALSE(product.record()["pid"].empty());  // waits for the product's start
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(OpenFlowRuntimeTest, UnfinishedRuntimeEndsWithItsOutcome) {
    struct Case {
        std::string instruction;
        TaskOutcome outcome;
    };
    // 3010 and 1641 are the Windows Installer codes for a restart that is needed and one already
    // begun. Each has its own outcome, and neither goes on to start the product.
    const std::vector<Case> cases = {
        {"exit=3010", {"安装已完成。请重启电脑，再从桌面或开始菜单打开 Vorpa。", OutcomeCode::RebootRequired}},
        {"exit=1641", {"电脑正在重启。重启完成后，请从桌面或开始菜单打开 Vorpa。", OutcomeCode::Rebooting}},
        {"exit=1", {"程序已安装，环境配置未完成。微软官方运行环境安装未完成，请查看日志后重试", OutcomeCode::AppNotReady}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        serve_bootstrapper(c.instruction);
        InstalledProduct product("never", "1.4.2.0");
        // The runtime step commits the state it is given, so a shared one would enter the next
        // case already committed.
        CancelState fresh;
        TaskResult result = run_task(TaskRequest{product.dir.path(), TaskKind::OpenAndWait}, fresh, reporter);
        ASSERT_FALSE(result.is_error()) << result.as_error();
        EXPECT_EQ(result.as_outcome(), c.outcome);
        EXPECT_FALSE(product.started());
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(OpenFlowRuntimeTest, FailedDownloadIsAnUnfinishedEnvironment) {
    server->on(kLink, test::ScriptedResponse::with_status(404));
    InstalledProduct product("never", "1.4.2.0");
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    // A failed download is an outcome, not an error, because the program itself is installed.
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"程序已安装，环境配置未完成。无法准备微软官方运行环境，请联网后重试",
                                                OutcomeCode::AppNotReady}));
    // The state is committed only when the installer is about to run, so a failed download leaves
    // it running.
    EXPECT_EQ(cancel.load(), CANCEL_RUNNING);
    EXPECT_FALSE(product.started());
}

TEST_F(OpenFlowRuntimeTest, CancelDuringTheDownloadEndsTheTask) {
    serve_bootstrapper("exit=0;pv=120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    reporter.on_report = [&](const Report& r) {
        // Sub-step 1 covers the download, which can still be cancelled. Unlike the 404 above, this
        // ends the task with an error.
        if (r.stage == ProgressStage::Environment && r.sub_step == 1) cancel.request_cancel();
    };
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.as_error(), "已取消操作");
    EXPECT_FALSE(fs::exists(record / "executed.bin"));
    EXPECT_FALSE(product.started());
    EXPECT_TRUE(leftovers().empty());
    auto messages = env.log_messages();
    // The log records the cancel as the reason the download step failed.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "WebView2 下载或验签失败 已取消操作"), messages.end());
}

TEST_F(OpenFlowRuntimeTest, CancelWhileTheRuntimeInstallerRunsIsIgnored) {
    serve_bootstrapper("exit=0;pv=120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    // Starts false, so the test also fails if sub-step 2 is never reported.
    bool refused = false;
    reporter.on_report = [&](const Report& r) {
        // request_cancel returns false once the state is committed, which has happened by the time
        // the installer step is reported.
        if (r.stage == ProgressStage::Environment && r.sub_step == 2) refused = !cancel.request_cancel();
    };
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_TRUE(refused);
    EXPECT_EQ(result.as_outcome().code, OutcomeCode::AppOpened);
    EXPECT_EQ(cancel.load(), CANCEL_COMMITTED);
}

}  // namespace
}  // namespace vorpa::deploy
