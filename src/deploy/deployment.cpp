#include "deploy/deployment.h"

namespace vorpa::deploy {

TaskResult deploy_verified_release(VerifiedRelease, ProgressReporter&) {
    return TaskResult::error("此版本尚未提供部署");
}

}  // namespace vorpa::deploy
