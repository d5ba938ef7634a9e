#pragma once
// Installing or repairing the product (TaskKind::InstallOrRepair).
#include <functional>

#include "core/progress_reporter.h"
#include "core/task_types.h"
#include "deploy/deployment.h"

namespace vorpa::deploy {

// Runs with the maintenance lock held, after the first cancel check; its result is the task's.
TaskResult run_install_flow(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter);

// Test-only: hand verified releases to this function instead of the deployment (an empty
// function restores the deployment), so that a test can look at what the deployment receives.
using DeploymentFunction = std::function<TaskResult(VerifiedRelease, ProgressReporter&)>;
void set_test_deployment(DeploymentFunction deployment);

}  // namespace vorpa::deploy
