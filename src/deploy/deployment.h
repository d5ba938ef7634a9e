#pragma once
// The deployment of a verified release into its install directory, after the task's point of
// no return: in place through one install transaction for an existing directory, or for a new
// directory through a staging directory beside it that is committed there and then published by
// a rename that never replaces; then the registration, the runtime step and the wait for the
// product's first window.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/manifest.h"
#include "core/progress_reporter.h"
#include "core/result.h"
#include "core/semver.h"
#include "core/task_types.h"
#include "deploy/target_checks.h"
#include "platform/file.h"
#include "release/https_clients.h"

namespace vorpa::deploy {

struct VerifiedRelease {
    // The directory as the task received it (not canonical).
    std::filesystem::path install_dir;
    Manifest manifest;
    // The manifest's version, parsed.
    SemVer release_version;
    // application.part, open without sharing and positioned at its first byte; it holds exactly
    // the manifest's files, each a regular entry inflating to its listed size and SHA-256.
    // The deployment consumes it; every path that ends before staging closes it.
    platform::File package;
    // The task's clients, with the route preference the downloads so far have learnt.
    release::HttpsClientSet clients;
    // The task's work directory; the caller owns it and cleans it up after the deployment.
    std::filesystem::path job_dir;
    // What the directory's uninstall.exe was before the download. The deployment asks again,
    // as the directory may have changed since.
    UninstallProgramStatus uninstall_program;
};

// Runs after the stage-3 report, with the task's cancel state already committed; its result is
// the task's result (the deployment, then the runtime step and the ready wait).
TaskResult deploy_verified_release(VerifiedRelease release, ProgressReporter& reporter);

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
