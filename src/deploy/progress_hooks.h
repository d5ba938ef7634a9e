#pragma once
// The callbacks a task hands to its downloads and to the runtime step: package download
// progress turned into throttled stage-1 reports, the cancel check of the manifest fetch, and
// the two runtime step hooks.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/progress_reporter.h"
#include "core/result.h"
#include "core/runtime_setup.h"
#include "core/task_types.h"

namespace vorpa::deploy {

// What a download report logs, however many percent reports it makes.
inline constexpr const char* kDownloadLogText = "正在下载 Vorpa 程序包";

// The state of report_download_progress for one package download (all its attempts).
struct DownloadProgress {
    using Clock = std::chrono::steady_clock;

    DownloadProgress(CancelState& cancel_state, std::uint64_t total, ProgressReporter& reporter,
                     std::function<Clock::time_point()> now = &Clock::now);

    CancelState& cancel_state;
    std::uint64_t total;  // expected size in bytes, never 0
    std::optional<Clock::time_point> last_full;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples;  // (instant, bytes received)
    std::string detail;
    std::uint8_t last_percent = 0;
    ProgressReporter& reporter;
    std::function<Clock::time_point()> now;  // monotonic
};

// Called with the bytes received so far: 0 only checks for a cancel; otherwise at most one
// report per 300 ms unless the percent changed, and always one when the download is complete.
// Fails with "已取消操作" when the window requested a cancel.
Status report_download_progress(DownloadProgress& progress, std::uint64_t done);

// The check callback of the manifest fetch: a cancel check only.
Status manifest_cancel_check(const CancelState& cancel_state, std::uint64_t ignored_bytes);

// The runtime step hook of the open flows: cancellable until the runtime installer is about to
// run, when it moves the task past its point of no return and sets runtime_committed.
struct RuntimeStepCancellable {
    CancelState& cancel_state;
    bool& runtime_committed;
    ProgressReporter& reporter;
};
Status runtime_step_cancellable(RuntimeStepCancellable& state, std::uint8_t sub_step);

// The runtime step hook of an install or repair, which runs after its point of no return:
// reports only, never cancellable.
Status runtime_step_committed(ProgressReporter& reporter, std::uint8_t sub_step);

// The two hooks as the runtime step takes them; the state must outlive the hook.
RuntimeStepHook cancellable_runtime_hook(RuntimeStepCancellable& state);
RuntimeStepHook committed_runtime_hook(ProgressReporter& reporter);

}  // namespace vorpa::deploy
