// What a real task leaves in install.log and in the result area when its result carries text
// from outside: a manifest path or a recovery marker that holds a line break and a well-formed
// log line of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "core/path_text.h"
#include "core/settings.h"
#include "deploy/task_runner.h"
#include "shell_fixture.h"
#include "support/network_env.h"
#include "support/test_ca.h"
#include "support/test_server.h"

namespace vorpa::shell::testing {
namespace {

// Shaped like a genuine entry, a time in brackets and then a message, so it would pass for one if
// it ever stood on a line of its own.
constexpr const char* kForgedLine = "[2026-12-17 04:38:36] Vorpa 9.9.9 已安装，主界面已就绪";

struct TaskLogTest : ::testing::Test, ShellFixture {
    test::NetworkTestEnv net;  // LOCALAPPDATA (install.log), the registry stand-in, no proxies
    // Members are initialized in the order they are declared, so `net` must stay first: this guard
    // and install_dir both read its directory. Destruction runs the other way, and the variable is
    // restored while that directory still exists.
    test::EnvGuard tmp{"TMPDIR", path_to_utf8(net.dir())};
    fs::path install_dir = net.dir() / "Apps" / "Vorpa";

    TaskLogTest() {
        // Runs the real task instead of a scripted result, so the message travels the full path
        // from the deploy code to the log and the window.
        body = [](const TaskRequest& request, CancelState& cancel, ProgressReporter& reporter) {
            return deploy::run_task(request, cancel, reporter);
        };
        window->agreement_accepted = true;
        window->target_dir = path_to_utf8(install_dir);
    }

    // Splits at line feeds, so an unescaped break inside a message would appear as an additional
    // entry.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(test::read_file(net.install_log()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // The task failed with `message`, which the log holds as one line, escaped, and which the
    // result area shows escaped the same way.
    void expect_one_line_for(const std::string& message, const std::string& escaped) {
        // Guards the test data: with nothing to escape, the checks below would prove little.
        EXPECT_NE(message, escaped);
        EXPECT_TRUE(window->failed);
        EXPECT_EQ(window->status_text, escaped);
        const auto lines = log_lines();
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_NE(line, kForgedLine);
            EXPECT_EQ(line.rfind("[", 0), 0u) << line;
        }
        const std::string& last = lines.back();
        // Stops here if there is no separator, because npos + 2 wraps around to 1 and substr would
        // then compare a meaningless rest. The first "] " ends the time, even when the message
        // contains another.
        ASSERT_NE(last.find("] "), std::string::npos);
        EXPECT_EQ(last.substr(last.find("] ") + 2), escaped);
    }
};

TEST_F(TaskLogTest, AManifestPathCannotForgeALogLine) {
    test::TestCa ca{net.dir()};
    auto server = test::TestServer::https(ca);
    // Both origins lead to the local server, and the extra CA file makes its certificate
    // acceptable. The guards must live until finish_task() has returned.
    test::EnvGuard primary{std::string(kPrimaryOriginVariable), server->origin()};
    test::EnvGuard mirror{std::string(kMirrorOriginVariable), server->origin()};
    test::EnvGuard anchors{std::string(kExtraCaFileVariable), path_to_utf8(ca.ca_file())};
    const std::string digest(64, 'a');
    const std::string path = std::string("resources/x\n") + kForgedLine;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    // Two ordinary paths come first, so the one with the line break is what gets refused.
    for (const std::string& p : {std::string("vorpa.exe"), std::string("resources/update/update.exe"), path})
        files.push_back({{"path", p}, {"size_bytes", 1}, {"sha256", digest}});
    const nlohmann::ordered_json manifest = {
        {"schema_version", 1},    {"product_id", "com.baizhou.vorpa"},
        {"platform", "windows-x64"}, {"version", "9.9.9"},
        {"build", 1},             {"package_url", server->url("/pkg.zip")},
        {"package_size_bytes", 3}, {"package_sha256", digest},
        {"files", files},
    };
    // dump() writes the line break as a JSON escape, and parsing turns it back into a real one
    // before the path is checked.
    server->on(std::string(kPrimaryManifestPath), test::ScriptedResponse::ok(manifest.dump()));

    start_task(control(), TaskKind::InstallOrRepair);
    finish_task();
    expect_one_line_for("不安全的更新路径: " + path, std::string("不安全的更新路径: resources/x\\n") + kForgedLine);
    // The path is refused before the download of the package begins.
    EXPECT_EQ(server->request_count("/pkg.zip"), 0u);
}

TEST_F(TaskLogTest, ARecoveryMarkerCannotForgeALogLine) {
    fs::create_directories(install_dir);
    // Uses carriage return and line feed, so both characters have to be escaped to keep the entry
    // on one line.
    const std::string marker = std::string("/tmp/vorpa-updater/transaction-1\r\n") + kForgedLine;
    test::write_file(install_dir / ".vorpa-setup-in-progress", marker);

    start_task(control(), TaskKind::Uninstall);
    finish_task();
    expect_one_line_for("发现上次安装或卸载未完成，请先按日志恢复。恢复资料 " + marker,
                        std::string("发现上次安装或卸载未完成，请先按日志恢复。恢复资料 /tmp/vorpa-updater/transaction-1\\r\\n") +
                            kForgedLine);
    // Escaping affects only what is logged and shown; the marker itself must stay byte for byte,
    // as it names the recovery data.
    EXPECT_EQ(test::read_file(install_dir / ".vorpa-setup-in-progress"), marker);
}

}  // namespace
}  // namespace vorpa::shell::testing
