#include "deploy/task_runner.h"

#include <fmt/format.h>

#include "core/cancellation.h"
#include "deploy/install_flow.h"
#include "deploy/open_flow.h"
#include "deploy/target_checks.h"
#include "deploy/uninstall_flow.h"
#include "platform/data_dirs.h"
#include "platform/job_dir.h"

namespace vorpa::deploy {

Result<platform::File> open_maintenance_lock(const std::filesystem::path& installer_data_dir) {
    using namespace platform;
    auto lock = File::open(installer_data_dir / "maintenance.lock",
                           {.access = kAccessRead | kAccessWrite, .share = kShareNone, .disposition = Disposition::OpenAlways});
    if (!lock) return fail(fmt::format("无法取得安装维护锁 {}", lock.error().text()));
    return std::move(lock).value();
}

namespace {

TaskResult dispatch(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter) {
    switch (request.kind) {
        case TaskKind::Open:
        case TaskKind::OpenAndWait:
            return run_open_flow(request, cancel_state, reporter);
        case TaskKind::InstallOrRepair:
            return run_install_flow(request, cancel_state, reporter);
        case TaskKind::Uninstall:
            return run_uninstall_flow(request, cancel_state, reporter);
        case TaskKind::None:
            break;
    }
    return TaskResult::error("没有可执行的安装任务");
}

}  // namespace

TaskResult run_task(TaskRequest request, CancelState& cancel_state, ProgressReporter& reporter) {
    // Every step of the task, and everything it records, sees the directory in one spelling.
    request.install_dir = normalize_install_dir(request.install_dir);
    auto data_dir = platform::installer_data_dir();
    if (!data_dir) return TaskResult::error(data_dir.error());
    // A data directory that is a link is refused before anything is created, locked or logged
    // in it, and again once it exists, in case one appeared meanwhile.
    if (auto own = platform::check_installer_data_dir(*data_dir); !own) return TaskResult::error(own.error());
    if (auto created = platform::create_directories(*data_dir); !created)
        return TaskResult::error(fmt::format("创建维护目录失败 {}", created.error().text()));
    if (auto own = platform::check_installer_data_dir(*data_dir); !own) return TaskResult::error(own.error());

    // Held until the flow has returned and its work directories are gone; an exception from the
    // flow closes it on the way out as well.
    auto lock = open_maintenance_lock(*data_dir);
    if (!lock) return TaskResult::error(lock.error());

    if (auto checked = check_cancelled(cancel_state); !checked) return TaskResult::error(checked.error());
    // A killed installer's work directories (a whole downloaded package among them) have no
    // guard left to remove them; under the lock no other task is using one of its own.
    platform::drop_abandoned_job_dirs(*data_dir);
    return dispatch(request, cancel_state, reporter);
}

}  // namespace vorpa::deploy
