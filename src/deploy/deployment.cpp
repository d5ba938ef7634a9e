#include "deploy/deployment.h"

#include <utility>

#include "deploy/publication.h"

namespace vorpa::deploy {

TaskResult deploy_verified_release(VerifiedRelease release, ProgressReporter& reporter) {
    if (auto deployed = deploy_package(release.install_dir, release.manifest, release.release_version,
                                       std::move(release.package));
        !deployed)
        return TaskResult::error(deployed.error());
    return run_after_deployment(release.clients, release.job_dir, release.install_dir, release.manifest.version,
                                reporter);
}

}  // namespace vorpa::deploy
