// Install, repair and uninstall through run_task, against a loopback HTTPS release service with
// a real package of the test product, in a temporary user environment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/settings.h"
#include "core/sha256.h"
#include "deploy/deployment_fixture.h"
#include "deploy/task_runner.h"
#include "deploy/webview2_runtime.h"
#include "support/network_env.h"
#include "support/test_ca.h"
#include "support/test_server.h"

namespace vorpa::deploy {
namespace {

using namespace test_support;
using test::read_file;
using test::ScriptedResponse;
using test::write_file;

constexpr const char* kPackagePath = "/downloads/vorpa.zip";

struct ReleaseService {
    test::NetworkTestEnv net;
    DeployEnv d;  // its LOCALAPPDATA, XDG and TMPDIR overrides take over from net's
    test::TestCa ca{net.dir()};
    std::unique_ptr<test::TestServer> server = test::TestServer::https(ca);
    EnvGuard primary{std::string(kPrimaryOriginVariable), server->origin()};
    EnvGuard mirror{std::string(kMirrorOriginVariable), server->origin()};
    EnvGuard anchors{std::string(kExtraCaFileVariable), ca.ca_file().string()};

    ReleaseService() {
        // A WebView2 runtime is registered, so the runtime step passes without a download.
        auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, WEBVIEW2_CLIENT_KEY);
        EXPECT_TRUE(key.ok());
        if (key) {
            EXPECT_TRUE(key->set_value("pv", platform::registry_text_value("120.0.2210.91")).ok());
        }
    }

    void offer(const std::string& version) {
        std::vector<test::ZipTestEntry> entries = {
            {.name = "vorpa.exe", .data = product_bytes(version), .unix_mode = 0100755},
            {.name = "resources/update/update.exe", .data = "updater " + version, .method = 0},
            {.name = "resources/app/data.bin", .data = std::string(70000, 'd') + version},
            {.name = "resources/c.txt", .data = "text of " + version},
        };
        const std::string package = test::build_zip(entries);
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const auto& e : entries)
            files.push_back({{"path", e.name}, {"size_bytes", e.data.size()}, {"sha256", sha256_hex(e.data)}});
        nlohmann::ordered_json manifest = {
            {"schema_version", 1},          {"product_id", "com.baizhou.vorpa"},
            {"platform", "windows-x64"},    {"version", version},
            {"build", 1},                   {"package_url", server->url(kPackagePath)},
            {"package_size_bytes", package.size()}, {"package_sha256", sha256_hex(package)},
            {"files", files},
        };
        server->on(std::string(kPrimaryManifestPath), ScriptedResponse::ok(manifest.dump()));
        server->on(kPackagePath, ScriptedResponse::ok(package));
    }

    TaskResult run(TaskKind kind, RecordingReporter& reporter) {
        CancelState cancel;
        return run_task(TaskRequest{d.fresh, kind}, cancel, reporter);
    }
};

bool reported(const RecordingReporter& reporter, ProgressStage stage) {
    for (const auto& report : reporter.reports)
        if (report.stage == stage) return true;
    return false;
}

TEST(DeployEndToEnd, InstallRepairUpgradeAndUninstall) {
    ReleaseService s;
    const fs::path dir = s.d.fresh;

    s.offer("1.0.0");
    RecordingReporter first;
    TaskResult installed = s.run(TaskKind::InstallOrRepair, first);
    ASSERT_FALSE(installed.is_error()) << installed.as_error();
    EXPECT_EQ(installed.as_outcome().code, OutcomeCode::AppOpened) << installed.as_outcome().message;
    EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes("1.0.0"));
    EXPECT_EQ(digest_of_file(dir / "uninstall.exe"), digest_of_file(*platform::current_executable_path()));
    EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), "1.0.0");
    EXPECT_TRUE(fs::exists(s.d.env.start_menu_link()));
    EXPECT_TRUE(reported(first, ProgressStage::Deploy));
    EXPECT_TRUE(reported(first, ProgressStage::Launch));

    // Repair: a changed program file comes back, the user's file stays.
    write_file(dir / "resources/c.txt", "damaged");
    write_file(dir / "resources/user.txt", "mine");
    RecordingReporter repair;
    TaskResult repaired = s.run(TaskKind::InstallOrRepair, repair);
    ASSERT_FALSE(repaired.is_error()) << repaired.as_error();
    EXPECT_EQ(read_file(dir / "resources/c.txt"), "text of 1.0.0");
    EXPECT_EQ(read_file(dir / "resources/user.txt"), "mine");

    // A newer release.
    s.offer("1.1.0");
    RecordingReporter upgrade;
    TaskResult upgraded = s.run(TaskKind::InstallOrRepair, upgrade);
    ASSERT_FALSE(upgraded.is_error()) << upgraded.as_error();
    EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes("1.1.0"));
    EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), "1.1.0");

    // Uninstall: the program goes, the user's file and data directory stay.
    const fs::path user_data = s.d.env.local / "Vorpa";
    fs::create_directories(user_data);
    write_file(user_data / "recording.wav", "rec");
    RecordingReporter removal;
    TaskResult removed = s.run(TaskKind::Uninstall, removal);
    ASSERT_FALSE(removed.is_error()) << removed.as_error();
    EXPECT_EQ(removed.as_outcome(), (TaskOutcome{"已卸载受管程序文件，录音和设置已保留", OutcomeCode::Done}));
    EXPECT_FALSE(fs::exists(dir / "vorpa.exe"));
    EXPECT_FALSE(fs::exists(dir / "uninstall.exe"));
    EXPECT_FALSE(fs::exists(dir / "resources/update"));
    EXPECT_EQ(read_file(dir / "resources/user.txt"), "mine");
    EXPECT_EQ(read_file(user_data / "recording.wav"), "rec");
    EXPECT_FALSE(key_exists(kSetupKey));
    EXPECT_FALSE(fs::exists(s.d.env.start_menu_link()));
    EXPECT_FALSE(fs::exists(s.d.env.desktop_link()));
    ASSERT_FALSE(removal.reports.empty());
    EXPECT_EQ(removal.reports.back().message, "正在卸载 Vorpa，用户数据会保留");
}

}  // namespace
}  // namespace vorpa::deploy
