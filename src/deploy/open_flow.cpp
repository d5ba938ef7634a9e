#include "deploy/open_flow.h"

#include "core/cancellation.h"
#include "core/runtime_setup.h"
#include "core/settings.h"
#include "deploy/progress_hooks.h"
#include "deploy/target_checks.h"
#include "deploy/webview2_runtime.h"
#include "platform/job_dir.h"
#include "platform/system_queries.h"
#include "release/https_clients.h"

namespace vorpa::deploy {
namespace {

// Installs the runtime when it is missing or too old. Nothing when it is ready afterwards; else
// the task's result.
std::optional<TaskResult> ensure_runtime(CancelState& cancel_state, bool& runtime_committed, ProgressReporter& reporter) {
    auto job = platform::create_job_dir();
    if (!job) return TaskResult::error(job.error());
    auto settings = load_settings();
    if (!settings) return TaskResult::error(settings.error());
    RuntimeSetupResult runtime;
    {
        auto clients = release::build_https_clients(release::https_client_options(*settings));
        if (!clients) return TaskResult::error(clients.error());
        RuntimeStepCancellable hook_state{cancel_state, runtime_committed, reporter};
        runtime = ensure_webview2_runtime(*clients, job->path(), cancellable_runtime_hook(hook_state),
                                          webview2_setup(*settings));
    }
    // The clients are gone; the bootstrapper's job directory goes before the product starts.
    job->reset();
    if (runtime.is_ready()) return std::nullopt;
    if (Status cancelled = check_cancelled(cancel_state); !cancelled) return TaskResult::error(cancelled.error());
    return TaskResult::outcome(outcome_from_runtime_result(runtime));
}

}  // namespace

TaskResult run_open_flow(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter) {
    return run_open_flow(request, cancel_state, reporter, OpenFlowOptions{});
}

TaskResult run_open_flow(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter,
                         const OpenFlowOptions& options) {
    const std::filesystem::path& dir = request.install_dir;
    if (Status valid = validate_install_dir(dir); !valid) return TaskResult::error(valid.error());
    if (Status marker = check_missing_install_marker(dir); !marker) return TaskResult::error(marker.error());
    auto version = platform::installed_app_version(dir);
    if (!version) return TaskResult::error(version.error());
    if (!*version) return TaskResult::error("此目录没有 Vorpa 主程序");

    // A registry that cannot be read says nothing about the runtime: its error ends the task
    // rather than a download of a runtime that may well be there.
    auto runtime_ready = check_webview2_runtime_ready();
    if (!runtime_ready) return TaskResult::error(runtime_ready.error());
    reporter.report_environment_step(0, true);
    bool runtime_committed = false;
    if (!*runtime_ready) {
        if (auto ended = ensure_runtime(cancel_state, runtime_committed, reporter)) return std::move(*ended);
    }
    // Past here the product starts: a cancel no longer counts.
    if (!runtime_committed) {
        if (Status committed = mark_point_of_no_return(cancel_state); !committed)
            return TaskResult::error(committed.error());
    }
    reporter.report_progress(ProgressStage::Launch, 0, "准备启动 Vorpa", false);

    if (request.kind == TaskKind::Open) {
        auto process = spawn_app(dir, std::nullopt);
        if (!process) return TaskResult::error(process.error());
        process->close();
        return TaskResult::outcome({"已请求打开 Vorpa", OutcomeCode::AppOpened});
    }

    if (Status idle = platform::ensure_app_not_running(dir); !idle)
        return TaskResult::outcome({idle.error(), OutcomeCode::AppNotReady});
    auto job = platform::create_job_dir();
    if (!job) return TaskResult::error(job.error());
    return TaskResult::outcome(launch_and_wait_ready(dir, job->path(), std::nullopt, options.ready));
}

}  // namespace vorpa::deploy
