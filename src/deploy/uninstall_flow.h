#pragma once
// Uninstalling the product's program files and registration (TaskKind::Uninstall).
#include "core/progress_reporter.h"
#include "core/task_types.h"

namespace vorpa::deploy {

// Runs with the maintenance lock held, after the first cancel check; its result is the task's.
TaskResult run_uninstall_flow(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter);

}  // namespace vorpa::deploy
