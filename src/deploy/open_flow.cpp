#include "deploy/open_flow.h"

#include "deploy/flow_pending.h"

namespace vorpa::deploy {

TaskResult run_open_flow(const TaskRequest&, CancelState&, ProgressReporter&) {
    return TaskResult::error(kFlowNotAvailableMessage);
}

}  // namespace vorpa::deploy
