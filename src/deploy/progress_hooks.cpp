/*
 * Turns received byte counts and runtime sub-steps into reports for one ProgressReporter, with a
 * cancel check in front wherever stopping is still possible. A download call checks for a cancel,
 * then either sends a short percent report that reuses the last detail line, or builds a new line
 * with sizes and rate. DownloadProgress carries the sample window and the last report between
 * calls, so calls must share one instance.
 */
#include "deploy/progress_hooks.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/cancellation.h"
#include "core/size_format.h"

namespace vorpa::deploy {

namespace {

using namespace std::chrono_literals;

constexpr auto kFullUpdateInterval = 300ms;
constexpr auto kRateWindow = 2s;
constexpr auto kMinRateAge = 50ms;

// 128 bits, because done * 100 would overflow 64 bits once done passes about 1.8e17.
__extension__ typedef unsigned __int128 Wide;

// Rounds down, so 999 of 1000 bytes gives 99, and caps at 100 when more arrives than expected.
// total must not be 0, since it is the divisor.
std::uint8_t download_percent(std::uint64_t done, std::uint64_t total) {
    const Wide percent = static_cast<Wide>(done) * 100 / total;
    return static_cast<std::uint8_t>(std::min<Wide>(percent, 100));
}

}  // namespace

DownloadProgress::DownloadProgress(CancelState& cancel_state_in, std::uint64_t total_in, ProgressReporter& reporter_in,
                                   std::function<Clock::time_point()> now_in)
    : cancel_state(cancel_state_in), total(total_in), reporter(reporter_in), now(std::move(now_in)) {
    // The starting sample of 0 bytes gives the first report something to measure its rate against.
    samples.emplace_back(now(), 0);
}

Status report_download_progress(DownloadProgress& progress, std::uint64_t done) {
    VORPA_TRY(check_cancelled(progress.cancel_state));
    const std::uint8_t percent = download_percent(done, progress.total);
    const auto now = progress.now();
    if (done == 0) return {};

    // last_full is left alone here, so frequent percent changes cannot put off the next full
    // update. A finished download skips this branch.
    if (done < progress.total && progress.last_full && now - *progress.last_full < kFullUpdateInterval) {
        if (percent == progress.last_percent) return {};
        progress.last_percent = percent;
        // Between full updates the detail line stays the previous one.
        progress.reporter.report_progress(ProgressStage::Download, percent,
                                          progress.detail.empty() ? kDownloadLogText : progress.detail, true);
        return {};
    }

    // The front becomes the newest sample at least 2 s old. With samples at 0, 1 and 2.5 s and now
    // at 3.2 s, the one at 0 is dropped and the rate spans 2.2 s.
    if (progress.samples.empty() || progress.samples.back() != std::make_pair(now, done))
        progress.samples.emplace_back(now, done);
    while (progress.samples.size() >= 3 && now - progress.samples[1].first >= kRateWindow) progress.samples.pop_front();

    std::optional<double> rate;
    const auto& [oldest_at, oldest_bytes] = progress.samples.front();
    const auto age = now - oldest_at;
    // A very short span gives no rate at all, which also keeps the division away from zero
    // seconds.
    if (age >= kMinRateAge) {
        const double seconds = std::chrono::duration<double>(age).count();
        // A count below the oldest sample yields 0 instead of wrapping around as unsigned.
        const std::uint64_t gained = done > oldest_bytes ? done - oldest_bytes : 0;
        rate = static_cast<double>(gained) / seconds;
    }
    progress.detail = fmt::format("{} / {} · {}", format_byte_size(done), format_byte_size(progress.total),
                                  format_transfer_rate(rate));
    progress.last_full = now;
    progress.last_percent = percent;
    progress.reporter.report_progress(ProgressStage::Download, percent, progress.detail, true);
    return {};
}

Status manifest_cancel_check(const CancelState& cancel_state, std::uint64_t) { return check_cancelled(cancel_state); }

Status runtime_step_cancellable(RuntimeStepCancellable& state, std::uint8_t sub_step) {
    if (sub_step == 2) {
        // Must succeed before the flag is set: on failure nothing is reported and
        // runtime_committed keeps its value.
        VORPA_TRY(mark_point_of_no_return(state.cancel_state));
        state.runtime_committed = true;
        state.reporter.report_environment_step(2, false);
        return {};
    }
    VORPA_TRY(check_cancelled(state.cancel_state));
    state.reporter.report_environment_step(sub_step, !state.runtime_committed);
    return {};
}

Status runtime_step_committed(ProgressReporter& reporter, std::uint8_t sub_step) {
    reporter.report_environment_step(sub_step, false);
    return {};
}

RuntimeStepHook cancellable_runtime_hook(RuntimeStepCancellable& state) {
    return [&state](std::uint8_t sub_step) { return runtime_step_cancellable(state, sub_step); };
}

RuntimeStepHook committed_runtime_hook(ProgressReporter& reporter) {
    return [&reporter](std::uint8_t sub_step) { return runtime_step_committed(reporter, sub_step); };
}

}  // namespace vorpa::deploy
