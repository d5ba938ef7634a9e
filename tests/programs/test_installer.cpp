// A stand-in of the installer process for tests that kill it: it runs one task through run_task
// on its main thread, as the installer's worker does, and writes how the task ended.
//   vorpa_test_installer <install|uninstall> <install directory> <result file>
//                        [--fail <kind of call> <n>] [--kill <kind of call> <n>]
//                        [--kill-after <kind of call> <n>] [--timeouts <connect ms> <read ms>]
// A kind of call is a fault point name such as "Flush". With --fail the nth call of that kind
// fails; with --kill the nth call of that kind kills the process with SIGKILL on the spot, and
// the result file is never written; with --kill-after the nth call of that kind is carried out
// and the process is killed at the next call of any kind. Otherwise the result file holds
//   outcome <code>\n<message>\n   or   error\n<message>\n
// followed by one line "calls <kind> <count>" per kind of call, counted over the task, and with
// --fail one line "before_failure <kind> <count>" per kind: the calls made before the failing one.
// With --timeouts the task's downloads take these connect and read time-outs (both routes' connect
// time-out the one given) in place of the built-in ones.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancellation.h"
#include "core/progress_reporter.h"
#include "deploy/task_runner.h"
#include "core/path_text.h"
#include "platform/fault_injection.h"
#include "release/https_clients.h"
#include "support/program_run.h"
#include "support/user_registry.h"

namespace {

using vorpa::platform::FaultPoint;

constexpr std::pair<std::string_view, FaultPoint> kPoints[] = {
    {"CreateFile", FaultPoint::CreateFile},
    {"Write", FaultPoint::Write},
    {"Flush", FaultPoint::Flush},
    {"Rename", FaultPoint::Rename},
    {"DeleteFile", FaultPoint::DeleteFile},
    {"CreateDirectory", FaultPoint::CreateDirectory},
    {"RemoveDirectory", FaultPoint::RemoveDirectory},
    {"Copy", FaultPoint::Copy},
    {"RegistryWrite", FaultPoint::RegistryWrite},
};

std::optional<FaultPoint> point_named(std::string_view name) {
    for (const auto& [text, point] : kPoints)
        if (text == name) return point;
    return std::nullopt;
}

std::map<std::string, int> g_before_failure;

void record_calls_before_failure() {
    for (const auto& [text, point] : kPoints) g_before_failure[std::string(text)] = vorpa::platform::fault_point_calls(point);
}

class SilentReporter : public vorpa::ProgressReporter {
public:
    void report_progress(vorpa::ProgressStage, std::uint8_t, std::string_view, bool) override {}
};

}  // namespace

int main(int argc, char** raw_argv) {
    // The parent test's registry and shell folders.
    vorpa::test::adopt_parent_user_registry();
    const std::vector<std::string> argv = vorpa::test::program_arguments(argc, raw_argv);
    if (argc < 4 || argc % 3 != 1) {
        std::cerr << "usage: vorpa_test_installer <install|uninstall> <dir> <result file> "
                     "[--fail <kind of call> <n>] [--kill <kind of call> <n>] [--kill-after <kind of call> <n>] "
                     "[--timeouts <connect ms> <read ms>]\n";
        return 2;
    }
    const std::string kind_text = argv[1];
    vorpa::TaskKind kind = vorpa::TaskKind::None;
    if (kind_text == "install") kind = vorpa::TaskKind::InstallOrRepair;
    else if (kind_text == "uninstall") kind = vorpa::TaskKind::Uninstall;
    else return 2;

    vorpa::platform::clear_faults();
    std::string failing;
    for (int i = 4; i + 2 < argc; i += 3) {
        const std::string option = argv[i];
        if (option == "--timeouts") {
            const int connect_ms = std::atoi(argv[i + 1].c_str());
            const int read_ms = std::atoi(argv[i + 2].c_str());
            if (connect_ms < 1 || read_ms < 1) return 2;
            vorpa::release::NetworkTimeouts timeouts;
            timeouts.connect = timeouts.direct_connect_with_proxy = std::chrono::milliseconds(connect_ms);
            timeouts.read = std::chrono::milliseconds(read_ms);
            vorpa::release::testing::use_network_timeouts(timeouts);
            continue;
        }
        auto point = point_named(argv[i + 1]);
        const int nth = std::atoi(argv[i + 2].c_str());
        if (!point || nth < 1) return 2;
        if (option == "--fail") {
            failing = argv[i + 1];
            vorpa::platform::arm_fault(*point, nth);
            vorpa::platform::arm_action(*point, nth, record_calls_before_failure);
        } else if (option == "--kill") {
            vorpa::platform::arm_kill(*point, nth);
        } else if (option == "--kill-after") {
            vorpa::platform::arm_kill_after(*point, nth);
        } else {
            return 2;
        }
    }

    vorpa::CancelState cancel;
    SilentReporter reporter;
    vorpa::TaskResult result = vorpa::deploy::run_task(vorpa::TaskRequest{vorpa::path_from_utf8(argv[2]), kind}, cancel, reporter);

    std::ofstream out(vorpa::path_from_utf8(argv[3]), std::ios::binary | std::ios::trunc);
    if (result.is_error()) out << "error\n" << result.as_error() << "\n";
    else out << "outcome " << static_cast<int>(result.as_outcome().code) << "\n" << result.as_outcome().message << "\n";
    for (const auto& [text, point] : kPoints) out << "calls " << text << " " << vorpa::platform::fault_point_calls(point) << "\n";
    for (const auto& [text, count] : g_before_failure) {
        // The failing call itself has been counted already.
        out << "before_failure " << text << " " << count - (text == failing ? 1 : 0) << "\n";
    }
    out.close();
    return out ? 0 : 3;
}
