#pragma once
// Opening the installed product (TaskKind::Open and TaskKind::OpenAndWait).
#include "core/progress_reporter.h"
#include "core/task_types.h"
#include "deploy/launch.h"

namespace vorpa::deploy {

struct OpenFlowOptions {
    ReadyWaitTiming ready;  // the wait of TaskKind::OpenAndWait
};

// Runs with the maintenance lock held, after the first cancel check; its result is the task's.
// Checks the directory and its product, makes sure the WebView2 runtime is present (installing it
// when not, cancellable until its installer runs), passes the point of no return and starts the
// product: TaskKind::Open returns at once, TaskKind::OpenAndWait waits for its first window.
TaskResult run_open_flow(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter);
TaskResult run_open_flow(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter,
                         const OpenFlowOptions& options);

}  // namespace vorpa::deploy
