#pragma once
// A shell under test: the fake window and event loop, fake services around a scripted task
// body, LOCALAPPDATA in a temporary directory (install.log included).
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "fake_window.h"
#include "shell/shell_services.h"
#include "shell/task_control.h"
#include "support/temp_dir.h"

namespace vorpa::shell::testing {

namespace fs = std::filesystem;

// A one-shot gate between the test and a worker thread.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

using TaskBody = std::function<TaskResult(const TaskRequest&, CancelState&, ProgressReporter&)>;

struct ShellFixture {
    test::TempDir local;
    test::EnvGuard local_app_data{"LOCALAPPDATA", path_to_utf8(local.path())};
    fs::path data_dir = local / "VorpaInstaller";

    std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(ui);
    WeakInstallerWindow weak() const { return as_weak(window); }
    std::shared_ptr<InstallerState> state = std::make_shared<InstallerState>();

    // What the fake services answer.
    TaskBody body = [](const TaskRequest&, CancelState&, ProgressReporter&) {
        return TaskResult::outcome({"完成", OutcomeCode::Done});
    };
    std::vector<fs::path> registered;
    std::map<fs::path, SemVer> versions;
    std::map<fs::path, std::shared_ptr<Gate>> version_gates;  // probes wait here when set
    bool spawn_fails = false;
    platform::OsError spawn_error{platform::OsError::Kind::Other, 11};  // what a failed spawn reports
    std::vector<std::string> spawned_names;

    std::mutex mutex;  // guards the records below, written by worker threads
    std::vector<TaskRequest> requests;
    std::vector<std::string> opened_addresses;
    bool open_succeeds = true;
    std::vector<fs::path> opened_folders;
    std::optional<fs::path> picked;
    int picks = 0;
    std::optional<std::string> web_origin_error;       // the web origin's setting is bad

    std::shared_ptr<const ShellServices> services;

    ShellFixture();
    TaskControl control() const { return TaskControl{weak(), state, services}; }

    // Runs posted closures until the running task's result has been applied.
    void finish_task();
    bool task_running();
    TaskKind retry_kind();
    // The messages of install.log, without their timestamps.
    std::vector<std::string> log_messages() const;
};

}  // namespace vorpa::shell::testing
