// The installer process ends soon after it has written its result, even when a download it gave
// up is still being read by the system. A release whose manifests answer with a head of 100,000
// header lines fails the install on both manifest addresses: where the HTTP library caps the
// head while it arrives, at once (code 209); under Wine, whose WinHTTP reads such a head for
// minutes past every time-out and past the closing of its handle, on the read time-outs (code
// 201), with the reading still going on when the task has ended. The installer is a real process
// (vorpa_test_installer running run_task) against the loopback release service, with short
// time-outs.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/path_text.h"
#include "deploy/release_service.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/process_end.h"
#include "support/wine_skips.h"

namespace vorpa::deploy {
namespace {

using namespace std::chrono_literals;
using test_support::ReleaseService;

// Whether the file exists within the limit, a guard against a hang (not a time under test).
bool appears_within(const fs::path& file, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(file)) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

test::ScriptedResponse endless_head() {
    auto response = test::ScriptedResponse::ok("{}");
    for (int i = 0; i < 100000; ++i) response.headers.emplace_back(fmt::format("X-Header-{:06}", i), "0123456789");
    return response;
}

TEST(InstallerExit, EndsSoonAfterItsResultWhileAGivenUpHeadIsStillRead) {
    ReleaseService s;
    s.server->on(std::string(kPrimaryManifestPath), endless_head());
    s.server->on(std::string(kMirrorManifestPath), endless_head());
    const fs::path result_file = s.d.env.root / "result.txt";

    auto process = platform::start_process(
        path_from_utf8(VORPA_TEST_INSTALLER),
        {.arguments = {"install", path_to_utf8(s.d.fresh), path_to_utf8(result_file), "--timeouts", "15000", "5000"}});
    ASSERT_TRUE(process.ok()) << process.error().text();
    // Both manifests' time-outs and the process's start, with room for a loaded machine.
    const bool written = appears_within(result_file, 90s);
    // Once the result is written the process has nothing left to do but end.
    const std::optional<std::uint32_t> exit_code = written ? test::exit_code_when_ended(*process, 20s) : std::nullopt;
    if (!exit_code) test::end_process_by_id(process->id());
    ASSERT_TRUE(written) << "the installer wrote no result";
    ASSERT_TRUE(exit_code.has_value()) << "the installer still runs after writing its result";
    EXPECT_EQ(*exit_code, 0u);

    std::istringstream result(test::read_file(result_file));
    std::string kind, message;
    std::getline(result, kind);
    std::getline(result, message);
    EXPECT_EQ(kind, "error");
    const bool timed_out = test::running_under_wine();
    EXPECT_EQ(message, timed_out ? "连接或下载超时，请检查网络后重试" : "无法连接下载服务，请连接网络后重试");
    EXPECT_FALSE(fs::exists(s.d.fresh)) << "nothing is installed";

    // The log names the failure of each manifest address: a capped head is asked for once more
    // on the same route, a time-out is not.
    std::vector<std::string> failures;
    std::istringstream log(test::read_file(s.d.env.data_dir / "install.log"));
    for (std::string line; std::getline(log, line);) {
        const auto at = line.find("诊断码: E-NET-");
        if (at != std::string::npos) failures.push_back(line.substr(at + std::string_view("诊断码: ").size()));
    }
    const std::vector<std::string> expected =
        timed_out ? std::vector<std::string>{"E-NET-M1-D-201", "E-NET-M2-D-201"}
                  : std::vector<std::string>{"E-NET-M1-D-209", "E-NET-M1-D-209", "E-NET-M2-D-209", "E-NET-M2-D-209"};
    EXPECT_EQ(failures, expected);
}

}  // namespace
}  // namespace vorpa::deploy
