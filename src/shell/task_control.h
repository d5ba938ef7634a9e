#pragma once
// One task at a time on a detached "vorpa-setup" thread: starting it from the window's
// callbacks, cancelling it cooperatively, keeping the window while it runs, and showing its
// result on the UI thread.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/semver.h"
#include "core/task_types.h"
#include "shell/installer_window.h"
#include "shell/shell_services.h"

namespace vorpa::shell {

namespace fs = std::filesystem;

inline constexpr const char* kTaskThreadName = "vorpa-setup";
inline constexpr const char* kTaskFaultMessage = "安装任务异常结束，请查看日志";

// The shell's state; the mutex is locked only on the UI thread.
struct InstallerState {
    std::mutex mutex;
    std::shared_ptr<CancelState> running;  // the running task's, none while idle
    TaskKind retry_kind = TaskKind::None;
};

// Everything a handler of task control captures.
struct TaskControl {
    WeakInstallerWindow weak_window;
    std::shared_ptr<InstallerState> installer_state;
    std::shared_ptr<const ShellServices> services;
};

// What the worker posts when its task has ended.
struct TaskResultUpdate {
    fs::path task_dir;
    TaskResult result;
    std::optional<std::vector<fs::path>> installs;
    std::shared_ptr<InstallerState> installer_state;
    std::optional<SemVer> found_version;
    bool cancel_requested = false;
    TaskKind kind = TaskKind::None;
    OutcomeCode code = OutcomeCode::Failed;
    WeakInstallerWindow weak_window;
    std::shared_ptr<const ShellServices> services;
};

// On the UI thread.
void start_task(const TaskControl& control, TaskKind kind);
void on_open_app(const TaskControl& control);
// not_install_mode: the program was started in the maintain or error launch mode.
void on_confirm_action(const TaskControl& control, bool not_install_mode);
void on_retry_task(const TaskControl& control);
void on_cancel_task(const TaskControl& control);
CloseDecision on_close_requested(const TaskControl& control);
// On the UI thread, once the update's weak handle gave the window.
void apply_task_result(const std::shared_ptr<InstallerWindow>& window, const TaskResultUpdate& update);

// The new retry kind after a task of `kind` ended with `code`.
TaskKind retry_kind_after(TaskKind kind, OutcomeCode code, TaskKind current);

}  // namespace vorpa::shell
