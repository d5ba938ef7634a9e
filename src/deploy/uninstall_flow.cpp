#include "deploy/uninstall_flow.h"

#include "deploy/flow_pending.h"

namespace vorpa::deploy {

TaskResult run_uninstall_flow(const TaskRequest&, CancelState&, ProgressReporter&) {
    return TaskResult::error(kFlowNotAvailableMessage);
}

}  // namespace vorpa::deploy
