#pragma once
// The body of every task: the maintenance lock, the first cancel check, and the flow of its kind.
#include <filesystem>

#include "core/progress_reporter.h"
#include "core/result.h"
#include "core/task_types.h"
#include "platform/file.h"

namespace vorpa::deploy {

// Runs one task on the calling (worker) thread and blocks until it ends. Holds maintenance.lock
// in the installer data directory for the whole run, so that two installer processes never work
// at the same time; the flow's work directories are cleaned up before the lock is released.
TaskResult run_task(TaskRequest request, CancelState& cancel_state, ProgressReporter& reporter);

// Opens maintenance.lock in the given installer data directory without sharing, creating it when
// missing and never truncating it. Holding the handle is the lock; it is never inherited by a
// child process. Failure: "无法取得安装维护锁 {system error}".
Result<platform::File> open_maintenance_lock(const std::filesystem::path& installer_data_dir);

}  // namespace vorpa::deploy
