#pragma once
// The deployment of a verified release into its install directory, after the task's point of
// no return: everything the checks and the download hand on, in one call.
#include <filesystem>

#include "core/manifest.h"
#include "core/progress_reporter.h"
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

}  // namespace vorpa::deploy
