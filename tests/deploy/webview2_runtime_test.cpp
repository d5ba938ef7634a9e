/*
 * Takes ensure_webview2_runtime from the registry check through download and signature check to
 * the launched bootstrapper, using a test HTTPS server and images signed by a test authority. The
 * instruction embedded in an image decides the exit code and the version registered when it runs.
 * Outcomes are read from the returned result, the sub-steps heard by the hook, the log, and the
 * files in the job and record directories. A bootstrapper file left in the job directory makes the
 * next download fail, so tests that download repeatedly remove it between runs.
 */
#include "deploy/webview2_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "core/path_text.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/code_signing.h"
#include "support/network_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_server.h"

namespace vorpa::deploy {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::RegistryHive;

// Serves both as the path scripted on the test server and as the request target expected back, so
// the query string has to survive the download unchanged.
constexpr const char* kLink = "/fwlink/p/?LinkId=2124703";
constexpr const char* kPrepareFailed = "无法准备微软官方运行环境，请联网后重试";

// Records the sub-steps it hears; refuses the nth call of one sub-step when asked to.
struct RecordingHook {
    std::vector<int> steps;
    // While this is empty the hook accepts every call and only records.
    std::optional<int> refuse_step;
    // Counted per sub-step and including the current call, so 1 refuses the first one. The
    // comparison is "at least", so later calls of that sub-step are refused too.
    int refuse_on_call = 1;
    std::string message = "已取消操作";

    // The returned function captures this object by pointer, so the RecordingHook must outlive the
    // run it is passed to.
    RuntimeStepHook hook() {
        return [this](std::uint8_t step) -> Status {
            steps.push_back(step);
            if (refuse_step && *refuse_step == step &&
                std::count(steps.begin(), steps.end(), step) >= refuse_on_call)
                return fail(message);
            return {};
        };
    }
    // The distinct sub-steps in the order first heard.
    std::vector<int> distinct() const {
        // Only neighbouring repeats collapse: 0, 1, 1, 1, 2 becomes 0, 1, 2, while 0, 1, 0 stays
        // as it is. A run that went back to an earlier sub-step would therefore still show.
        std::vector<int> out;
        for (int s : steps)
            if (out.empty() || out.back() != s) out.push_back(s);
        return out;
    }
};

// Member order matters, because members are built from top to bottom: each directory comes before
// the authority or environment guard that uses its path. Two separate authorities are in play,
// tls_ca for the server's connection and signing_ca for the signature on the image.
class WebView2RuntimeTest : public ::testing::Test {
protected:
    test::NetworkTestEnv env;
    test::TestCa tls_ca{env.dir()};
    std::unique_ptr<test::TestServer> server;
    test::TempDir signing_dir;
    test::TestCodeSigningCa signing_ca{signing_dir.path()};
    test::TempDir job;
    test::TempDir record;
    // Optional because the clients can only be built in SetUp, where a failure can be asserted;
    // run() dereferences it without checking.
    std::optional<release::HttpsClientSet> clients;
    WebView2Setup setup;
    test::EnvGuard record_env{"VORPA_TEST_BOOTSTRAPPER_RECORD", path_to_utf8(record.path())};

    void SetUp() override {
        server = test::TestServer::https(tls_ca);
        auto built = release::build_https_clients({.extra_ca_file = tls_ca.ca_file()});
        ASSERT_TRUE(built) << built.error();
        clients.emplace(std::move(built).value());
        setup.bootstrapper_url = server->url(kLink);
        // The signing authority is added beside the system store, so images from signing_ca pass
        // the chain check and those of another test authority do not.
        setup.anchors = {.system_store = true, .extra_ca_file = signing_ca.ca_file()};
        setup.poll_interval = 20ms;
        // This setting lives outside the fixture object, so TearDown has to clear it again.
        platform::set_test_installer_runner(VORPA_TEST_BOOTSTRAPPER);
    }
    void TearDown() override {
        platform::set_test_installer_runner({});
        std::error_code ec;
        // Only the test with the long-running bootstrapper creates this file; the error_code
        // overload keeps its absence from throwing in the others.
        fs::remove(record / "hold", ec);
    }

    // A signed bootstrapper that exits with the code and optionally registers a runtime.
    std::string bootstrapper(const std::string& instruction, const test::LeafOptions& leaf = {}) {
        return test::sign_pe(test::build_test_pe("VORPA-TEST-BOOTSTRAPPER:" + instruction + ";;"),
                             signing_ca.issue_leaf(leaf), signing_dir.path());
    }
    void serve(const std::string& image) { server->on(kLink, test::ScriptedResponse::ok(image)); }
    RuntimeSetupResult run(RecordingHook& hook) { return ensure_webview2_runtime(*clients, job.path(), hook.hook(), setup); }

    // A failed ASSERT here leaves only this helper; the calling test carries on.
    void register_runtime(RegistryHive hive, std::string_view version) {
        auto key = platform::create_registry_key(hive, WEBVIEW2_CLIENT_KEY);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->set_value("pv", platform::registry_text_value(version)));
    }
    // The record directory is not emptied within a test, so a false result means that nothing has
    // run since the test began.
    bool ran() const { return fs::exists(record / "executed.bin"); }
    // Compares whole messages, so the expected text must include the prefix and any reason after
    // it.
    bool logged(const std::string& message) const {
        auto messages = env.log_messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    std::string log_text() const {
        std::string out;
        for (const auto& m : env.log_messages()) out += m + "\n";
        return out;
    }
};

TEST_F(WebView2RuntimeTest, Defaults) {
    EXPECT_EQ(RUNTIME_SETUP_WAIT_LIMIT, 1200s);
    EXPECT_EQ(RUNTIME_SETUP_POLL_INTERVAL, 200ms);
    // 32 × 1024 × 1024 bytes, that is 32 MiB.
    EXPECT_EQ(kBootstrapperDownloadCap, 33554432u);
    WebView2Setup defaults = webview2_setup_from_settings();
    EXPECT_EQ(defaults.bootstrapper_url, "https://go.microsoft.com/fwlink/p/?LinkId=2124703");
    EXPECT_EQ(defaults.bootstrapper_url.size(), 49u);
    EXPECT_EQ(defaults.anchors.extra_ca_file, std::nullopt);
    EXPECT_EQ(defaults.wait_limit, 1200s);
    // The guards are set after the defaults were read. The second call must see them, so the
    // function has to look at the environment each time and not keep its first answer.
    test::EnvGuard url("VORPA_SETUP_WEBVIEW2_URL", server->url(kLink));
    test::EnvGuard anchors("VORPA_SETUP_EXTRA_CA_FILE", path_to_utf8(signing_ca.ca_file()));
    WebView2Setup configured = webview2_setup_from_settings();
    EXPECT_EQ(configured.bootstrapper_url, server->url(kLink));
    EXPECT_EQ(configured.anchors.extra_ca_file, signing_ca.ca_file());
}

TEST_F(WebView2RuntimeTest, PresentRuntimeNeedsNoDownload) {
    register_runtime(RegistryHive::CurrentUser, "120.0.2210.91");
    // The server offers a newer, properly signed version, so the zero requests below come from the
    // registry check and not from a download that failed.
    serve(bootstrapper("exit=0;pv=121.0.0.0"));
    RecordingHook hook;
    EXPECT_EQ(run(hook), RuntimeSetupResult::ready());
    // Compares the raw list, so the checking sub-step must be heard exactly once.
    EXPECT_EQ(hook.steps, std::vector<int>{0});
    EXPECT_EQ(server->requests().size(), 0u);
    EXPECT_TRUE(fs::is_empty(job.path()));
    EXPECT_FALSE(ran());
}

TEST_F(WebView2RuntimeTest, AbsentOrTooOldRuntimeIsDownloadedCheckedAndRun) {
    for (bool too_old : {false, true}) {
        SCOPED_TRACE(too_old ? "too old" : "absent");
        // The first round leaves its download here, and the second could not create its file over
        // it.
        fs::remove_all(job.path() / "MicrosoftEdgeWebview2Setup.exe");
        // The first round ends with a registered runtime, which would make the second stop at the
        // check. Creating the key first gives delete_value something to work on even when nothing
        // was registered.
        auto hklm = platform::create_registry_key(RegistryHive::LocalMachine64, WEBVIEW2_CLIENT_KEY);
        ASSERT_TRUE(hklm);
        (void)hklm->delete_value("pv");
        (void)platform::create_registry_key(RegistryHive::CurrentUser, WEBVIEW2_CLIENT_KEY)->delete_value("pv");
        // 109 is below the required 110 in the first part, so the remaining parts do not matter.
        if (too_old) register_runtime(RegistryHive::LocalMachine64, "109.0.1518.78");
        const std::string image = bootstrapper("exit=0;pv=120.0.2210.91");
        serve(image);

        RecordingHook hook;
        EXPECT_EQ(run(hook), RuntimeSetupResult::ready());
        EXPECT_EQ(hook.distinct(), (std::vector<int>{0, 1, 2}));
        // The very bytes that were downloaded and checked were run, with the silent arguments.
        EXPECT_EQ(test::read_file(record / "executed.bin"), image);
        // The record holds one argument per line, which also fixes their order.
        EXPECT_EQ(test::read_file(record / "arguments.txt"), "/silent\n/install\n");
        EXPECT_EQ(test::read_file(job / "MicrosoftEdgeWebview2Setup.exe"), image);
        EXPECT_TRUE(logged("WebView2 安装程序退出码 Some(0)")) << log_text();
        EXPECT_EQ(server->requests().back().target, kLink);
    }
}

TEST_F(WebView2RuntimeTest, BootstrapperExitCodes) {
    struct Case {
        std::string instruction;
        RuntimeSetupResult expected;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"exit=3010", RuntimeSetupResult::reboot_required(), "Some(3010)"},
        {"exit=1641", RuntimeSetupResult::reboot_initiated(), "Some(1641)"},
        {"exit=1", RuntimeSetupResult::failed("微软官方运行环境安装未完成，请查看日志后重试"), "Some(1)"},
        {"exit=4294967295", RuntimeSetupResult::failed("微软官方运行环境安装未完成，请查看日志后重试"), "Some(-1)"},
        // Exit 0 without a registered runtime afterwards.
        {"exit=0", RuntimeSetupResult::failed("微软官方运行环境仍未就绪，请重试"), "Some(0)"},
        {"exit=0;pv=109.0.0.1", RuntimeSetupResult::failed("微软官方运行环境仍未就绪，请重试"), "Some(0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction);
        fs::remove(job / "MicrosoftEdgeWebview2Setup.exe");
        serve(bootstrapper(c.instruction));
        RecordingHook hook;
        EXPECT_EQ(run(hook), c.expected);
        EXPECT_TRUE(logged("WebView2 安装程序退出码 " + c.logged)) << log_text();
        EXPECT_EQ(hook.distinct(), (std::vector<int>{0, 1, 2}));
    }
}

TEST_F(WebView2RuntimeTest, SignatureRefusalsAreNeverRun) {
    // The payload would succeed if it ran, so only the refusal can keep the runtime unregistered.
    const std::string unsigned_image = test::build_test_pe("VORPA-TEST-BOOTSTRAPPER:exit=0;pv=120.0.0.1;;");
    std::string altered = bootstrapper("exit=0;pv=120.0.0.1");
    // Flipping one bit after signing always changes the byte, so the signature is still present
    // but its digest no longer fits the content.
    altered[0x220] ^= 0x20;
    test::TempDir other_dir;
    // This authority is never added to setup.anchors, so the signature itself is intact but its
    // chain ends at an unknown root.
    test::TestCodeSigningCa untrusted_ca(other_dir.path());
    const std::string untrusted = test::sign_pe(unsigned_image, untrusted_ca.issue_leaf({}), other_dir.path());
    struct Case {
        const char* name;
        std::string image;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"unsigned", unsigned_image, "WebView2 安装文件的数字签名验证失败（0x800B0100）"},
        {"altered", altered, "WebView2 安装文件的数字签名验证失败（0x80096010）"},
        {"untrusted root", untrusted, "WebView2 安装文件的数字签名验证失败（0x800B0109）"},
        {"other signer", bootstrapper("exit=0;pv=120.0.0.1", {.subject = {{"CN", "Contoso Ltd"}}}),
         "WebView2 安装文件的签名者不是 Microsoft Corporation"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(job / "MicrosoftEdgeWebview2Setup.exe");
        serve(c.image);
        RecordingHook hook;
        // The user gets the same general message in all four cases; the specific reason appears
        // only in the log.
        EXPECT_EQ(run(hook), RuntimeSetupResult::failed(kPrepareFailed));
        EXPECT_TRUE(logged("WebView2 下载或验签失败 " + c.reason)) << log_text();
        // Sub-step 2 is never heard, which places the signature check within sub-step 1, before
        // anything is launched.
        EXPECT_EQ(hook.distinct(), (std::vector<int>{0, 1}));
        EXPECT_FALSE(ran());
        // The refused file stays in the job directory for the clean-up.
        EXPECT_EQ(test::read_file(job / "MicrosoftEdgeWebview2Setup.exe"), c.image);
        EXPECT_FALSE(webview2_runtime_ready());
    }
}

// The blocks share one server, log and job directory, so their order matters: the empty log and
// the zero request count hold only because no earlier block downloaded anything.
TEST_F(WebView2RuntimeTest, HookRefusals) {
    serve(bootstrapper("exit=0;pv=120.0.0.1"));
    {
        SCOPED_TRACE("checking");
        RecordingHook hook{.refuse_step = 0, .message = "停止"};
        EXPECT_EQ(run(hook), RuntimeSetupResult::failed("停止"));
        EXPECT_EQ(hook.steps, std::vector<int>{0});
        // A refusal while checking logs nothing, whereas one while downloading is logged as a
        // download failure. In both cases the hook's own message is returned in place of the
        // general one.
        EXPECT_TRUE(env.log_messages().empty()) << log_text();
        EXPECT_TRUE(fs::is_empty(job.path()));
    }
    {
        SCOPED_TRACE("downloading, before the file");
        RecordingHook hook{.refuse_step = 1};
        EXPECT_EQ(run(hook), RuntimeSetupResult::failed("已取消操作"));
        EXPECT_TRUE(logged("WebView2 下载或验签失败 已取消操作")) << log_text();
        EXPECT_TRUE(fs::is_empty(job.path()));
        EXPECT_EQ(server->requests().size(), 0u);
    }
    {
        SCOPED_TRACE("downloading, during the transfer");
        // The first call comes before the file and the request exist, as the block above shows;
        // waiting for the fourth lets the download begin.
        RecordingHook hook{.refuse_step = 1, .refuse_on_call = 4};
        EXPECT_EQ(run(hook), RuntimeSetupResult::failed("已取消操作"));
        EXPECT_FALSE(ran());
        // A partly written file would make the next block fail at creating its own, before it
        // reached sub-step 2.
        fs::remove(job / "MicrosoftEdgeWebview2Setup.exe");
    }
    {
        SCOPED_TRACE("about to install");
        RecordingHook hook{.refuse_step = 2, .message = "已取消操作"};
        EXPECT_EQ(run(hook), RuntimeSetupResult::failed("已取消操作"));
        EXPECT_EQ(hook.distinct(), (std::vector<int>{0, 1, 2}));
        EXPECT_FALSE(ran());
        EXPECT_FALSE(webview2_runtime_ready());
    }
}

TEST_F(WebView2RuntimeTest, LeftoverFileMakesTheDownloadFail) {
    serve(bootstrapper("exit=0;pv=120.0.0.1"));
    // The download must create its file anew: an existing one gives error 17 (EEXIST) and keeps
    // its content, so foreign bytes are neither overwritten nor run.
    test::write_file(job / "MicrosoftEdgeWebview2Setup.exe", "left over");
    RecordingHook hook;
    EXPECT_EQ(run(hook), RuntimeSetupResult::failed(kPrepareFailed));
    EXPECT_TRUE(logged("WebView2 下载或验签失败 创建运行时下载文件失败 File exists (os error 17)")) << log_text();
    EXPECT_EQ(test::read_file(job / "MicrosoftEdgeWebview2Setup.exe"), "left over");
    EXPECT_FALSE(ran());
}

TEST_F(WebView2RuntimeTest, DownloadFailuresAndBadAddresses) {
    server->on(kLink, test::ScriptedResponse::with_status(404));
    RecordingHook hook;
    EXPECT_EQ(run(hook), RuntimeSetupResult::failed(kPrepareFailed));
    EXPECT_TRUE(logged("WebView2 下载或验签失败 下载服务返回 HTTP 404")) << log_text();

    // Without this, a leftover file could cause the second failure and hide the effect of the
    // address.
    fs::remove(job / "MicrosoftEdgeWebview2Setup.exe");
    // Differs from the working address in using plain http.
    setup.bootstrapper_url = "http://127.0.0.1/fwlink/p/?LinkId=2124703";
    RecordingHook second;
    EXPECT_EQ(run(second), RuntimeSetupResult::failed(kPrepareFailed));
    EXPECT_FALSE(ran());
}

TEST_F(WebView2RuntimeTest, BootstrapperThatRunsTooLongIsLeftRunning) {
    // With the 20 ms poll interval this allows about 50 polls, instead of waiting for the default
    // 1200 seconds.
    setup.wait_limit = 1s;
    serve(bootstrapper("exit=0;pv=120.0.0.1;hold=1"));
    // The file has to exist before the run starts; TearDown removes it.
    test::write_file(record / "hold", "");
    RecordingHook hook;
    EXPECT_EQ(run(hook), RuntimeSetupResult::failed("微软官方运行环境安装时间较长，请等待安装结束后再试"));
    EXPECT_TRUE(logged("等待 WebView2 安装程序超时")) << log_text();
    // Running out of time is reported as its own failure, although the bootstrapper did start.
    EXPECT_TRUE(ran());
}

TEST_F(WebView2RuntimeTest, BootstrapperThatCannotStart) {
    // Without the test runner the Windows bootstrapper is run as it is, which Linux cannot do.
    platform::set_test_installer_runner({});
    serve(bootstrapper("exit=0;pv=120.0.0.1"));
    RecordingHook hook;
    EXPECT_EQ(run(hook), RuntimeSetupResult::failed("微软官方运行环境无法安装，请查看日志后重试"));
    auto messages = env.log_messages();
    // Stops the test here when the log is empty, since back() on an empty vector is undefined.
    ASSERT_FALSE(messages.empty());
    // rfind with position 0 can match only at the start, so this is a prefix test. The system's
    // error number is left open.
    EXPECT_EQ(messages.back().rfind("不能启动微软 WebView2 安装程序 ", 0), 0u) << log_text();
    EXPECT_NE(messages.back().find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace vorpa::deploy
