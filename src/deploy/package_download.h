#pragma once
// The package download of an install or repair: application.part in the task's job directory,
// written, checked and handed on through one open handle that nobody else can open.
#include <filesystem>

#include "core/manifest.h"
#include "core/progress_reporter.h"
#include "core/result.h"
#include "core/task_types.h"
#include "platform/file.h"
#include "release/https_clients.h"

namespace vorpa::deploy {

inline constexpr const char* kPackageFileName = "application.part";
inline constexpr const char* kPackageMismatchMessage = "程序包大小或 SHA-256 不符，未部署";

// Downloads the manifest's package into a new application.part in the job directory over the
// clients' routes, reporting stage-1 progress and honouring a cancel throughout, then checks its
// size and SHA-256 against the manifest, flushes it and logs the download's size, time and rate.
// The result is the file, still open without sharing and positioned at its first byte; it is
// never reopened by name. On failure the file is closed (the job directory's clean-up removes it).
Result<platform::File> download_release_package(release::HttpsClientSet& clients, const std::filesystem::path& job_dir,
                                                const Manifest& manifest, CancelState& cancel_state,
                                                ProgressReporter& reporter);

// Lower-case digest text against a manifest's digest, ignoring ASCII case.
bool digest_matches(std::string_view computed, std::string_view listed);

}  // namespace vorpa::deploy
