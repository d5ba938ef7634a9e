/*
 * Turns the worker's progress reports into log lines and window updates. Each report is first
 * logged if its text is new, then reduced to what the window would show and compared with the last
 * one sent. Only a difference is posted to the UI thread, where the properties are set unless a
 * cancel is under way. The worker thus never touches the window itself, and the reporter's
 * remembered state needs no lock because one thread uses it.
 */
#include "shell/progress.h"

#include <algorithm>

#include "deploy/progress_hooks.h"
#include "platform/install_log.h"
#include "shell/no_throw.h"

namespace vorpa::shell {

std::string_view stage_title(ProgressStage stage, std::uint8_t sub_step, TaskKind kind) {
    switch (stage) {
        case ProgressStage::Prepare: return kind == TaskKind::Open ? "正在打开 Vorpa……" : "正在准备";
        case ProgressStage::Download: return "正在下载程序......";
        case ProgressStage::Verify:
        case ProgressStage::Deploy: return "正在安装程序......";
        case ProgressStage::Environment:
            return kind == TaskKind::Open && sub_step == 0 ? "正在检查运行环境……" : "正在配置环境......";
        case ProgressStage::Launch: return kind == TaskKind::Open ? "正在打开 Vorpa……" : "正在启动";
        case ProgressStage::Uninstall: return "正在卸载 Vorpa";
    }
    return "正在准备";
}

namespace {

std::optional<int> stage_percent(ProgressStage stage, std::uint8_t sub_step) {
    switch (stage) {
        case ProgressStage::Prepare: return 0;
        // Maps 0 to 100 percent onto 2 to 64, where Verify takes over: 50 gives 2 + 3100 / 100 =
        // 33. The cap keeps a larger sub-step from passing 64.
        case ProgressStage::Download: return 2 + std::min<int>(sub_step, 100) * 62 / 100;
        case ProgressStage::Verify: return 64;
        case ProgressStage::Deploy: return 66;
        case ProgressStage::Environment: return sub_step == 0 ? 68 : sub_step == 1 ? 72 : 78;
        case ProgressStage::Launch: return 98;
        case ProgressStage::Uninstall: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<float> stage_fraction(ProgressStage stage, std::uint8_t sub_step, TaskKind kind) {
    if (kind != TaskKind::OpenAndWait && kind != TaskKind::InstallOrRepair) return std::nullopt;
    std::optional<int> percent = stage_percent(stage, sub_step);
    if (!percent) return std::nullopt;
    // For an install the percent is the bar itself, so Launch shows 0.98. In the other kind
    // Environment with sub-step 1 gives (72 - 68) / 32 = 0.125, Launch gives 30 / 32, and the
    // stages before Environment are held at 0.
    if (kind == TaskKind::InstallOrRepair) return static_cast<float>(*percent) / 100.0f;
    // Opening and waiting spans only the runtime and launch part of the bar.
    return static_cast<float>(std::max(*percent - 68, 0)) / 32.0f;
}

void apply_progress_update(InstallerWindow& window, const ProgressUpdate& update) {
    // "正在取消" stays until the result arrives.
    if (window.get_cancelling()) return;
    window.set_status_text(update.title);
    window.set_can_cancel(update.cancellable);
    // Without a fraction the bar keeps its last value instead of falling back to 0.
    if (update.fraction) window.set_progress(*update.fraction);
    window.set_progress_detail(update.detail);
    window.set_environment_step(update.progress_stage == ProgressStage::Environment);
}

WindowProgressReporter::WindowProgressReporter(TaskKind kind, WeakInstallerWindow weak_window)
    : kind_(kind), weak_window_(std::move(weak_window)) {}

void WindowProgressReporter::report_progress(ProgressStage stage, std::uint8_t sub_step, std::string_view message,
                                             bool cancellable) {
    const bool download = stage == ProgressStage::Download;
    // A download logs one line however many percent reports it makes.
    const std::string_view log_text = download ? std::string_view(deploy::kDownloadLogText) : message;
    // Compared with the previous line only, so a text that returns after a different one is logged
    // again.
    if (log_text != last_logged_) {
        platform::append_install_log(log_text);
        last_logged_ = std::string(log_text);
    }

    Snapshot snapshot{
        .fraction = stage_fraction(stage, sub_step, kind_),
        .title = std::string(stage_title(stage, sub_step, kind_)),
        .cancellable = cancellable,
        .detail = download && message != deploy::kDownloadLogText ? std::string(message) : std::string(),
    };
    // The stage is not part of the comparison. That loses no change of the environment step,
    // because the Environment titles differ from those of the other stages.
    if (last_sent_ && *last_sent_ == snapshot) return;
    last_sent_ = snapshot;

    ProgressUpdate update{
        .detail = snapshot.detail,
        .fraction = snapshot.fraction,
        .title = snapshot.title,
        .progress_stage = stage,
        .sub_step = sub_step,
        .cancellable = cancellable,
    };
    // Dropped when the event loop has ended (the task goes on), or on the UI thread when the
    // window is gone.
    (void)weak_window_.post(
        no_throw([update = std::move(update)](InstallerWindow& window) { apply_progress_update(window, update); }));
}

}  // namespace vorpa::shell
