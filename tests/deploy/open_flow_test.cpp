#include "deploy/open_flow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "core/path_text.h"
#include "deploy/task_runner.h"
#include "deploy/webview2_runtime.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "product_fixture.h"
#include "support/code_signing.h"
#include "support/network_env.h"
#include "support/recording_reporter.h"
#include "support/test_ca.h"
#include "support/test_server.h"

namespace vorpa::deploy {
namespace {

using namespace std::chrono_literals;
using testing::InstalledProduct;
namespace fs = std::filesystem;
using test::RecordingReporter;
using test::Report;

constexpr const char* kLink = "/fwlink/p/?LinkId=2124703";

const Report kChecking{ProgressStage::Environment, 0, "正在检查微软官方运行环境", true};
const Report kLaunching{ProgressStage::Launch, 0, "准备启动 Vorpa", false};

class OpenFlowTest : public ::testing::Test {
protected:
    test::NetworkTestEnv env;
    fs::path data = env.dir() / "local" / "VorpaInstaller";
    test::TempDir record;
    test::EnvGuard record_env{"VORPA_TEST_BOOTSTRAPPER_RECORD", path_to_utf8(record.path())};
    test::EnvGuard no_ready_file{"VORPA_SETUP_READY_FILE", std::nullopt};
    CancelState cancel;
    RecordingReporter reporter;

    void TearDown() override { platform::set_test_installer_runner({}); }

    void register_runtime(std::string_view version) {
        auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, WEBVIEW2_CLIENT_KEY);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->set_value("pv", platform::registry_text_value(version)));
    }
    // Everything left in the installer data directory but the lock and the log.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(data)) {
            std::string name = path_to_utf8(entry.path().filename());
            if (name != "maintenance.lock" && name != "install.log") names.push_back(name);
        }
        return names;
    }
    TaskResult open(const InstalledProduct& product, TaskKind kind) {
        return run_task(TaskRequest{product.dir.path(), kind}, cancel, reporter);
    }
};

TEST_F(OpenFlowTest, OpenStartsTheProductAndReturnsAtOnce) {
    register_runtime("120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"已请求打开 Vorpa", OutcomeCode::AppOpened}));
    auto started = product.record();
    EXPECT_EQ(started["ready_file"], "(unset)");  // the installer's environment, unchanged
    EXPECT_EQ(fs::path(started["cwd"]), fs::canonical(product.dir.path()));
    EXPECT_EQ(reporter.reports, (std::vector<Report>{kChecking, kLaunching}));
    EXPECT_EQ(cancel.load(), CANCEL_COMMITTED);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(OpenFlowTest, ChecksOfTheDirectoryAndItsProduct) {
    register_runtime("120.0.2210.91");
    {
        InstalledProduct product("never", "1.4.2.0");
        fs::remove(product.exe);
        TaskResult result = open(product, TaskKind::Open);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), "此目录没有 Vorpa 主程序");
    }
    {
        CancelState fresh;
        InstalledProduct product("never");  // no version resource
        TaskResult result = run_task(TaskRequest{product.dir.path(), TaskKind::OpenAndWait}, fresh, reporter);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), "目标文件没有可核实的 Vorpa 产品版本");
        EXPECT_FALSE(product.started());
    }
    {
        CancelState fresh;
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
        EXPECT_EQ(result.as_error().rfind("发现上次安装或卸载未完成", 0), 0u) << result.as_error();
        EXPECT_FALSE(product.started());
    }
    EXPECT_TRUE(reporter.reports.empty());
    EXPECT_EQ(cancel.load(), CANCEL_RUNNING);
}

TEST_F(OpenFlowTest, OpenThatCannotStartIsAnError) {
    register_runtime("120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    fs::permissions(product.exe, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.as_error(), "启动 Vorpa 失败 Permission denied (os error 13)");
}

TEST_F(OpenFlowTest, OpenAndWaitWaitsForTheFirstWindow) {
    register_runtime("110.0.1531.0");
    InstalledProduct product("ready-hold", "1.4.2.0");
    TaskResult result = open(product, TaskKind::OpenAndWait);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"Vorpa 已安装，主界面已就绪", OutcomeCode::AppOpened}));
    fs::path ready = product.record()["ready_file"];
    EXPECT_EQ(ready.filename(), "ready");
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
    std::string first_pid = product.record()["pid"];
    TaskResult result = open(product, TaskKind::OpenAndWait);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"请关闭此目录的 Vorpa 和更新器，然后重试", OutcomeCode::AppNotReady}));
    EXPECT_EQ(product.record()["pid"], first_pid);
    EXPECT_EQ(first_pid, std::to_string(running->id()));
}

TEST_F(OpenFlowTest, CancelBeforeTheStartEndsTheTask) {
    register_runtime("120.0.2210.91");
    InstalledProduct product("ready-hold", "1.4.2.0");
    reporter.on_report = [&](const Report& r) {
        if (r.stage == ProgressStage::Environment) cancel.request_cancel();
    };
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.as_error(), "已取消操作");
    EXPECT_FALSE(product.started());
}

// The runtime is missing: the bootstrapper comes from a loopback server named by the settings.
class OpenFlowRuntimeTest : public OpenFlowTest {
protected:
    test::TestCa tls_ca{env.dir()};
    std::unique_ptr<test::TestServer> server = test::TestServer::https(tls_ca);
    test::TempDir signing_dir;
    test::TestCodeSigningCa signing_ca{signing_dir.path()};
    std::unique_ptr<test::EnvGuard> url_env;
    std::unique_ptr<test::EnvGuard> anchors_env;

    void SetUp() override {
        // One anchors file for both the TLS server and the code signature.
        fs::path anchors = signing_dir / "anchors.pem";
        test::write_file(anchors, test::read_file(tls_ca.ca_file()) + test::read_file(signing_ca.ca_file()));
        url_env = std::make_unique<test::EnvGuard>("VORPA_SETUP_WEBVIEW2_URL", server->url(kLink));
        anchors_env = std::make_unique<test::EnvGuard>("VORPA_SETUP_EXTRA_CA_FILE", path_to_utf8(anchors));
        platform::set_test_installer_runner(VORPA_TEST_BOOTSTRAPPER);
    }
    void serve_bootstrapper(const std::string& instruction) {
        server->on(kLink, test::ScriptedResponse::ok(test::sign_pe(
                              test::build_test_pe("VORPA-TEST-BOOTSTRAPPER:" + instruction + ";;"),
                              signing_ca.issue_leaf({}), signing_dir.path())));
    }
    std::vector<int> environment_steps() const {
        std::vector<int> steps;
        for (const Report& r : reporter.reports)
            if (r.stage == ProgressStage::Environment && (steps.empty() || steps.back() != r.sub_step))
                steps.push_back(r.sub_step);
        return steps;
    }
};

TEST_F(OpenFlowRuntimeTest, InstallsTheRuntimeThenOpens) {
    register_runtime("109.0.1518.78");
    serve_bootstrapper("exit=0;pv=120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_FALSE(result.is_error()) << result.as_error();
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
    const std::vector<Case> cases = {
        {"exit=3010", {"安装已完成。请重启电脑，再从桌面或开始菜单打开 Vorpa。", OutcomeCode::RebootRequired}},
        {"exit=1641", {"电脑正在重启。重启完成后，请从桌面或开始菜单打开 Vorpa。", OutcomeCode::Rebooting}},
        {"exit=1", {"程序已安装，环境配置未完成。微软官方运行环境安装未完成，请查看日志后重试", OutcomeCode::AppNotReady}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        serve_bootstrapper(c.instruction);
        InstalledProduct product("never", "1.4.2.0");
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
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"程序已安装，环境配置未完成。无法准备微软官方运行环境，请联网后重试",
                                                OutcomeCode::AppNotReady}));
    EXPECT_EQ(cancel.load(), CANCEL_RUNNING);
    EXPECT_FALSE(product.started());
}

TEST_F(OpenFlowRuntimeTest, CancelDuringTheDownloadEndsTheTask) {
    serve_bootstrapper("exit=0;pv=120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    reporter.on_report = [&](const Report& r) {
        if (r.stage == ProgressStage::Environment && r.sub_step == 1) cancel.request_cancel();
    };
    TaskResult result = open(product, TaskKind::Open);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.as_error(), "已取消操作");
    EXPECT_FALSE(fs::exists(record / "executed.bin"));
    EXPECT_FALSE(product.started());
    EXPECT_TRUE(leftovers().empty());
    auto messages = env.log_messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "WebView2 下载或验签失败 已取消操作"), messages.end());
}

TEST_F(OpenFlowRuntimeTest, CancelWhileTheRuntimeInstallerRunsIsIgnored) {
    serve_bootstrapper("exit=0;pv=120.0.2210.91");
    InstalledProduct product("never", "1.4.2.0");
    bool refused = false;
    reporter.on_report = [&](const Report& r) {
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
