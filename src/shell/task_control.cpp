/*
 * Runs a task away from the UI thread and brings its outcome back to the window. A start request
 * reads the folder from the window, claims `running` in the shared InstallerState, resets the task
 * display and gives a TaskContext to a new thread. That thread runs the task, gathers what the
 * window will need into a TaskResultUpdate and posts it; apply_task_result then releases the claim
 * and redraws. While the claim is held, further starts return early and a close request minimises
 * the window, so each path after the claim has to release it.
 */
#include "shell/task_control.h"
#include "core/control_characters.h"
#include "core/path_text.h"
#include "core/product.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "deploy/target_checks.h"
#include "platform/install_log.h"
#include "platform/path_checks.h"
#include "shell/no_throw.h"
#include "shell/progress.h"
#include "shell/text.h"
#include "shell/window_actions.h"

namespace vorpa::shell {

namespace {

using namespace std::chrono_literals;

// Keeps the full progress bar visible for a moment before the window closes; a plain Open closes
// without it.
constexpr auto kCloseAfterSuccessDelay = 350ms;

// Open and OpenAndWait share the default label; start_task has already returned for None.
std::string_view action_label(TaskKind kind) {
    switch (kind) {
        case TaskKind::InstallOrRepair: return "安装";
        case TaskKind::Uninstall: return "卸载";
        default: return "打开 Vorpa";
    }
}

// Everything the "vorpa-setup" thread owns.
struct TaskContext {
    TaskRequest request;
    // Normalised once the task has ended and then moved into the update; `request` carries its own
    // copy of the directory.
    fs::path task_dir;
    // The same object as InstallerState::running, which is how a cancel on the UI thread reaches
    // the worker.
    std::shared_ptr<CancelState> cancel_state;
    WeakInstallerWindow weak_window;
    std::shared_ptr<InstallerState> installer_state;
    TaskKind kind = TaskKind::None;
    std::shared_ptr<const ShellServices> services;
};

// Turns an exception into an error result, so the caller has something to post in either case.
TaskResult run_guarded_body(TaskContext& context) {
    WindowProgressReporter reporter(context.kind, context.weak_window);
    try {
        return context.services->run_task(context.request, *context.cancel_state, reporter);
    } catch (...) {
        // Whatever escaped the task is dropped unread; the user gets the log's pointer.
        return TaskResult::error(kTaskFaultMessage);
    }
}

// Thread body. The handles are copied before the second try block, so a lookup that throws still
// leaves an update that can be posted; without that post `running` would stay set and block later
// starts.
void run_task_guarded(TaskContext& context) {
    TaskResultUpdate update;
    update.result = run_guarded_body(context);
    update.kind = context.kind;
    update.installer_state = context.installer_state;
    update.weak_window = context.weak_window;
    update.services = context.services;
    try {
        // Logged before the lookups, so the task's own message is kept even when one of them
        // throws and the result is replaced.
        platform::append_install_log(update.result.is_error() ? update.result.as_error() : update.result.as_outcome().message);
        update.cancel_requested = context.cancel_state->load() == CANCEL_REQUESTED;
        update.code = update.result.is_error() ? OutcomeCode::Failed : update.result.as_outcome().code;
        // The task ran on the directory's one clean spelling (a folder typed with a final
        // separator is the folder itself); the result names it so, as the registration does.
        context.task_dir = deploy::normalize_install_dir(context.task_dir);
        // Opening or removing the product skips these lookups. After AppOpened the window is about
        // to close, so the installations list is not read either.
        if (!update.result.is_error() && context.kind == TaskKind::InstallOrRepair) {
            auto version = context.services->installed_app_version(context.task_dir);
            if (version && *version) update.found_version = **version;
            if (update.code != OutcomeCode::AppOpened) update.installs = context.services->find_registered_installs();
        }
    } catch (...) {
        // Replaces even a successful result, and drops lookups that were only half gathered.
        update.result = TaskResult::error(kTaskFaultMessage);
        update.code = OutcomeCode::Failed;
        update.found_version.reset();
        update.installs.reset();
    }
    update.task_dir = std::move(context.task_dir);
    // Copied out first, because `update` is moved into the closure that this handle posts.
    const WeakInstallerWindow poster = update.weak_window;
    // Dropped when the event loop has ended; on the UI thread, dropped when the window is gone
    // (InstallerState then stays as it is).
    (void)poster.post(no_throw([update = std::move(update)](InstallerWindow&) {
        if (auto window = update.weak_window.upgrade()) apply_task_result(window, update);
    }));
}

// The request passes on_close_requested, which agrees because apply_task_result has already
// released `running` and closed the cancel dialog.
void close_after_success(const WeakInstallerWindow& weak) {
    if (auto window = weak.upgrade()) window->request_window_close();
}

}  // namespace

// The refusals come before the display is reset, so a second start during a run leaves the shown
// progress alone.
void start_task(const TaskControl& control, TaskKind kind) {
    auto window = control.weak_window.upgrade();
    if (!window) return;
    if (window->get_uninstalled()) return;

    std::string dir_text;
    switch (kind) {
        case TaskKind::InstallOrRepair:
            // Only installing needs the agreement; opening and uninstalling go on without it.
            if (!window->get_agreement_accepted()) {
                window->invoke_show_agreement_hint();
                return;
            }
            dir_text = window->get_custom_install() ? window->get_install_dir() : window->get_target_dir();
            break;
        case TaskKind::Uninstall:
            dir_text = window->get_target_dir();
            // Uninstalling needs a named directory, while the other kinds pass an empty text on to
            // the task.
            if (dir_text.empty()) return;
            break;
        case TaskKind::Open:
        case TaskKind::OpenAndWait:
            dir_text = window->get_target_dir();
            break;
        case TaskKind::None:
            return;
    }
    const fs::path directory = path_from_utf8(trim_unicode_whitespace(dir_text));

    auto cancel_state = std::make_shared<CancelState>();
    {
        // Test and claim happen under one lock. The kind is stored at the start so that a run that
        // fails can be repeated by on_retry_task.
        std::lock_guard lock(control.installer_state->mutex);
        if (control.installer_state->running) return;
        control.installer_state->running = cancel_state;
        control.installer_state->retry_kind = kind;
    }

    // Clears what an earlier run left behind, such as its failed or cancelled mark and restart
    // notice.
    window->set_busy(true);
    window->set_can_cancel(true);
    window->close_cancel_dialog();
    window->set_action_label(std::string(action_label(kind)));
    window->set_failed(false);
    window->set_cancelling(false);
    window->set_cancelled(false);
    window->set_restart_notice("");
    window->set_progress_visible(kind == TaskKind::OpenAndWait || kind == TaskKind::InstallOrRepair);
    window->set_progress(0.0f);
    window->set_progress_detail("");
    window->set_environment_step(false);
    window->set_status_text(kind == TaskKind::Open ? "正在打开 Vorpa……" : "正在准备");

    // Shared with the thread's closure, since run_task_guarded changes the context and moves from
    // it.
    auto context = std::make_shared<TaskContext>(TaskContext{
        .request = TaskRequest{directory, kind},
        .task_dir = directory,
        .cancel_state = cancel_state,
        .weak_window = control.weak_window,
        .installer_state = control.installer_state,
        .kind = kind,
        .services = control.services,
    });
    auto spawned = control.services->spawn_thread(kTaskThreadName, [context] { run_task_guarded(*context); });
    if (spawned) return;

    {
        // No worker exists to post a result, so the claim is released here; otherwise closing
        // would go on minimising the window.
        std::lock_guard lock(control.installer_state->mutex);
        control.installer_state->running.reset();  // retry_kind keeps the kind for a retry
    }
    window->set_busy(false);
    window->set_can_cancel(false);
    window->set_progress_visible(false);
    window->set_failed(true);
    window->set_status_text(escape_control_characters(fmt::format("无法启动安装任务 {}", spawned.error().text())));
}

void on_open_app(const TaskControl& control) { start_task(control, TaskKind::Open); }

void on_confirm_action(const TaskControl& control, bool not_install_mode) {
    start_task(control, not_install_mode ? TaskKind::Uninstall : TaskKind::InstallOrRepair);
}

// The kind is copied out and the lock released first, because start_task locks the same
// non-recursive mutex.
void on_retry_task(const TaskControl& control) {
    TaskKind kind;
    {
        std::lock_guard lock(control.installer_state->mutex);
        kind = control.installer_state->retry_kind;
    }
    if (kind != TaskKind::None) start_task(control, kind);
}

// The lock is held to the end, so nothing called here may lead back into start_task or
// on_close_requested on this thread.
void on_cancel_task(const TaskControl& control) {
    std::lock_guard lock(control.installer_state->mutex);
    if (!control.installer_state->running) return;
    auto window = control.weak_window.upgrade();
    if (!window) return;
    if (!window->get_cancel_dialog_open()) return;
    // Switched off before the request, so it stays off whether or not the cancel is accepted.
    window->set_can_cancel(false);
    if (!control.installer_state->running->request_cancel()) {
        // Past the point of no return: the dialog stays open and says so.
        return;
    }
    // Busy stays set: the task is still winding down, and only its posted result ends the run.
    window->close_cancel_dialog();
    window->set_cancelling(true);
    window->set_environment_step(false);
    window->set_status_text("正在取消");
}

// An open cancel dialog blocks closing even when idle. The lock is released before the window is
// minimised.
CloseDecision on_close_requested(const TaskControl& control) {
    auto window = control.weak_window.upgrade();
    if (!window) return CloseDecision::Close;
    if (window->get_cancel_dialog_open()) return CloseDecision::KeepOpen;
    bool running;
    {
        std::lock_guard lock(control.installer_state->mutex);
        running = control.installer_state->running != nullptr;
    }
    if (running) {
        window->invoke_minimize_window();
        return CloseDecision::KeepOpen;
    }
    return CloseDecision::Close;
}

// An install that ends in AppNotReady gives OpenAndWait, so a retry opens the product instead of
// installing again; a plain Open keeps its kind. A finished uninstall or a needed restart leaves
// nothing to retry.
TaskKind retry_kind_after(TaskKind kind, OutcomeCode code, TaskKind current) {
    switch (code) {
        case OutcomeCode::Done: return kind == TaskKind::Uninstall ? TaskKind::None : current;
        case OutcomeCode::AppOpened: return current;
        case OutcomeCode::AppNotReady: return kind != TaskKind::Open ? TaskKind::OpenAndWait : current;
        case OutcomeCode::RebootRequired:
        case OutcomeCode::Rebooting: return TaskKind::None;
        case OutcomeCode::Failed: return current;
    }
    return current;
}

// Releases `running` first, so that the close requests below are not turned into minimising.
void apply_task_result(const std::shared_ptr<InstallerWindow>& window, const TaskResultUpdate& update) {
    {
        std::lock_guard lock(update.installer_state->mutex);
        update.installer_state->running.reset();
        update.installer_state->retry_kind = retry_kind_after(update.kind, update.code, update.installer_state->retry_kind);
    }
    window->set_can_cancel(false);
    window->close_cancel_dialog();
    window->set_cancelling(false);
    window->set_progress_detail("");
    window->set_environment_step(false);

    // Busy is left set on both paths here, since the window is closing.
    if (update.code == OutcomeCode::AppOpened) {
        // The product is open: the installer ends itself.
        if (update.kind == TaskKind::Open) {
            window->request_window_close();
            return;
        }
        window->set_progress(1.0f);
        const WeakInstallerWindow weak = update.weak_window;
        (void)window->ui_thread()->start_single_shot_timer(kCloseAfterSuccessDelay,
                                                          no_throw([weak] { close_after_success(weak); }));
        return;
    }

    window->set_busy(false);
    window->set_progress_visible(false);
    const bool success = !update.result.is_error();
    // Returns before the disk check below; the uninstalled mark makes start_task refuse from now
    // on.
    if (update.kind == TaskKind::Uninstall && success && update.code == OutcomeCode::Done) {
        window->set_app_installed(false);
        window->set_uninstalled(true);
        window->set_status_text(escape_control_characters(update.result.as_outcome().message));
        return;
    }

    // Cancelling outranks failure: an error after a cancel request shows as cancelled, not failed.
    // AppNotReady without a cancel counts as failed although its result is no error.
    const bool cancelled = update.cancel_requested;
    const bool failed = !cancelled && (!success || update.code == OutcomeCode::AppNotReady);
    window->set_cancelled(cancelled);
    window->set_failed(failed);
    window->set_restart_notice(update.code == OutcomeCode::Rebooting        ? "电脑正在重启"
                               : update.code == OutcomeCode::RebootRequired ? "需要重启电脑"
                                                                            : "");
    // Filled only after an install or repair. The target is set before it is read back below, so
    // the check looks at the new directory.
    if (update.installs) {
        show_existing_installs(window, update.services, *update.installs, update.task_dir);
        window->set_target_dir(display_text(update.task_dir));
        window->set_custom_install(false);
        window->set_installed_version(update.found_version ? semver_text(*update.found_version) : std::string());
    }
    // Looks at the disk whatever the outcome. An empty or relative target is skipped, as it would
    // be resolved against the current directory; a failed lookup or a folder with the program's
    // name counts as not installed.
    const fs::path target = path_from_utf8(window->get_target_dir());
    bool installed = false;
    if (target.is_absolute()) {
        auto type = platform::entry_type_following(target / path_from_utf8(kProgramName));
        installed = type && *type == platform::EntryType::File;
    }
    window->set_app_installed(installed);
    // A message may carry text from outside (a refused path, a system error text): shown on one
    // line, it cannot draw lines that read like the installer's own.
    window->set_status_text(escape_control_characters(success ? update.result.as_outcome().message : update.result.as_error()));
    if (failed || cancelled || update.code == OutcomeCode::RebootRequired || update.code == OutcomeCode::Rebooting)
        window->set_window_minimized(false);  // a close request during the run may have minimised it
}

}  // namespace vorpa::shell
