#pragma once
// Deploying a verified package into its install directory and registering it: in place through
// one install transaction for an existing directory, or for a new directory through a staging
// directory beside it that is committed there and then published by a rename that never
// replaces. Afterwards the runtime step and the wait for the product's first window.
#include <filesystem>
#include <optional>
#include <string>

#include "core/manifest.h"
#include "core/progress_reporter.h"
#include "core/result.h"
#include "core/semver.h"
#include "core/task_types.h"
#include "platform/file.h"
#include "release/https_clients.h"

namespace vorpa::deploy {

inline constexpr std::string_view kStageDirPrefix = ".vorpa-stage-";

// Deploys the package (application.part, positioned at its first byte; consumed in every case)
// into install_dir and registers the installation. Nothing on success; else the task's message.
Status deploy_package(const std::filesystem::path& install_dir, const Manifest& manifest,
                      const SemVer& release_version, platform::File package);

// The runtime step, then the product's start and the wait for its first window; the task's
// result after a successful deployment.
TaskResult run_after_deployment(release::HttpsClientSet& clients, const std::filesystem::path& job_dir,
                                const std::filesystem::path& install_dir, const std::string& version,
                                ProgressReporter& reporter);

// Removes a staging directory with everything inside, but only one of ours: reached without a
// link, named ".vorpa-stage-...", and lying in its own parent. Every failure leaves it in place.
void drop_stage_dir(const std::filesystem::path& stage_dir);

}  // namespace vorpa::deploy
