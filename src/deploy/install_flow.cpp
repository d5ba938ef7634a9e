#include "deploy/install_flow.h"

#include "deploy/flow_pending.h"
#include "platform/job_dir.h"

namespace vorpa::deploy {

TaskResult run_install_flow(const TaskRequest&, CancelState&, ProgressReporter&) {
    // The task's work directory comes first; it is cleaned up whatever the flow's result.
    auto job = platform::create_job_dir();
    if (!job) return TaskResult::error(job.error());
    return TaskResult::error(kFlowNotAvailableMessage);
}

}  // namespace vorpa::deploy
