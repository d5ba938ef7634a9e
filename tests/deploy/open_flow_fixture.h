/*
 * Runs open tasks against an installed test product and keeps what a test compares afterwards: the
 * reports, the cancel state and the files left on disk. Members are built from top to bottom, so
 * env comes before the data path taken from it, and record before the guard that publishes its
 * path. A test registers a runtime version first when the flow should go straight to the launch.
 */
#pragma once
// The open flow of an installed test product, in a temporary user environment with a loopback
// HTTPS server for the runtime bootstrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "core/path_text.h"
#include "deploy/open_flow.h"
#include "deploy/task_runner.h"
#include "deploy/webview2_runtime.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "product_fixture.h"
#include "support/network_env.h"
#include "support/recording_reporter.h"
#include "support/test_ca.h"
#include "support/test_server.h"

namespace vorpa::deploy::testing {

using namespace std::chrono_literals;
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
    // With the variable cleared, a ready file path seen by the product must come from the flow
    // itself.
    test::EnvGuard no_ready_file{"VORPA_SETUP_READY_FILE", std::nullopt};
    CancelState cancel;
    RecordingReporter reporter;

    // Derived fixtures may set a runner in SetUp; clearing it here keeps it from reaching the next
    // test.
    void TearDown() override { platform::set_test_installer_runner({}); }

    void register_runtime(std::string_view version) {
        auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, WEBVIEW2_CLIENT_KEY);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->set_value("pv", platform::registry_text_value(version)));
    }
    // Everything left in the installer data directory but the lock and the log.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        // The iterator throws if the data directory does not exist.
        for (const auto& entry : fs::directory_iterator(data)) {
            std::string name = path_to_utf8(entry.path().filename());
            if (name != "maintenance.lock" && name != "install.log") names.push_back(name);
        }
        return names;
    }
    // The fixture's cancel state stays committed after a start, so tests that run several tasks
    // pass a fresh one to run_task instead.
    TaskResult open(const InstalledProduct& product, TaskKind kind) {
        return run_task(TaskRequest{product.dir.path(), kind}, cancel, reporter);
    }
};

}  // namespace vorpa::deploy::testing
