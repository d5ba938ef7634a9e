/*
 * Pins down how a running download and a runtime installation step turn into progress reports, and
 * when a cancel request still stops them. The download tests drive a hand-set clock and feed
 * cumulative byte counts, so report timing and rates come out exactly without sleeping. The
 * runtime tests call the step hooks with sub-steps 0 to 2 and watch the shared cancel state, the
 * committed flag and the recorded reports. Messages are compared literally, so changing their
 * wording or rounding breaks these tests.
 */
#include "deploy/progress_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cancellation.h"
#include "support/recording_reporter.h"

namespace vorpa::deploy {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadProgress::Clock;
using test::RecordingReporter;
using test::Report;

// The clock lambda captures this, so a copied or moved Download would leave its progress reading
// the time of the old object. The members that progress uses are declared before it because they
// must be constructed first.
struct Download {
    CancelState cancel;
    RecordingReporter reporter;
    Clock::time_point start = Clock::time_point(1000s);
    Clock::time_point now = start;
    DownloadProgress progress;

    explicit Download(std::uint64_t total) : progress(cancel, total, reporter, [this] { return now; }) {}
    // The offset counts from start, not from the previous call.
    void at(std::chrono::milliseconds since_start) { now = start + since_start; }
    // Needs at least one report, since back() on an empty vector is undefined. The reference may
    // dangle once another report is added.
    const std::string& last_message() const { return reporter.reports.back().message; }
};

TEST(DownloadProgress, ZeroBytesOnlyChecksForACancel) {
    Download d(1000);
    EXPECT_TRUE(report_download_progress(d.progress, 0));
    EXPECT_TRUE(d.reporter.reports.empty());
    d.cancel.request_cancel();
    auto checked = report_download_progress(d.progress, 0);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "已取消操作");
    // The pending cancel also wins over real progress: 500 new bytes fail without a report.
    EXPECT_FALSE(report_download_progress(d.progress, 500));
    EXPECT_TRUE(d.reporter.reports.empty());
}

TEST(DownloadProgress, FirstChunkGivesAFullUpdateWithSizesAndNoRateYet) {
    Download d(4 * 1024 * 1024);
    d.at(10ms);
    ASSERT_TRUE(report_download_progress(d.progress, 1024 * 1024));
    ASSERT_EQ(d.reporter.reports.size(), 1u);
    // The only earlier point is the start, 10 ms ago, which is too short for a rate, so a
    // placeholder takes its place. Sizes use 1024-based units.
    EXPECT_EQ(d.reporter.reports[0], (Report{ProgressStage::Download, 25, "1.0 MB / 4.0 MB · 计算中", true}));
}

TEST(DownloadProgress, RateFromTheOldestSampleOnceItIsFiftyMillisecondsOld) {
    Download d(10 * 1024 * 1024);
    d.at(500ms);
    ASSERT_TRUE(report_download_progress(d.progress, 1024 * 1024));
    // 1 MiB in the 0.5 s since the start gives 2.0 MB/s.
    EXPECT_EQ(d.last_message(), "1.0 MB / 10.0 MB · 2.0 MB/s");
}

TEST(DownloadProgress, WithinThreeHundredMillisecondsOnlyAChangedPercentIsReportedWithTheOldDetail) {
    Download d(1000);
    d.at(100ms);
    ASSERT_TRUE(report_download_progress(d.progress, 100));  // full: 10 %
    // Copied rather than referenced, because later reports can reallocate the vector.
    const std::string detail = d.last_message();
    d.at(150ms);
    ASSERT_TRUE(report_download_progress(d.progress, 105));  // still 10 %: nothing
    EXPECT_EQ(d.reporter.reports.size(), 1u);
    d.at(200ms);
    ASSERT_TRUE(report_download_progress(d.progress, 200));  // 20 %: a report, old detail
    ASSERT_EQ(d.reporter.reports.size(), 2u);
    EXPECT_EQ(d.reporter.reports[1], (Report{ProgressStage::Download, 20, detail, true}));
    d.at(399ms);
    ASSERT_TRUE(report_download_progress(d.progress, 209));
    // 299 ms after the full update and still 20 %, so neither condition for a report holds.
    EXPECT_EQ(d.reporter.reports.size(), 2u);
    d.at(400ms);  // 300 ms after the last full update: a fresh detail line
    ASSERT_TRUE(report_download_progress(d.progress, 210));
    ASSERT_EQ(d.reporter.reports.size(), 3u);
    // The percent-only report at 200 ms did not restart the 300 ms interval, or this would still
    // show the old detail. The rate is 210 B over 0.4 s.
    EXPECT_EQ(d.last_message(), "210 B / 1000 B · 525 B/s");
}

TEST(DownloadProgress, CompletionAlwaysGivesAFreshDetailLine) {
    Download d(1000);
    d.at(100ms);
    ASSERT_TRUE(report_download_progress(d.progress, 990));
    d.at(110ms);
    ASSERT_TRUE(report_download_progress(d.progress, 1000));
    ASSERT_EQ(d.reporter.reports.size(), 2u);
    EXPECT_EQ(d.reporter.reports[1].sub_step, 100);
    // Only 10 ms after the last full update, yet the detail is new. 1000 B in 110 ms is about 9091
    // B/s, or 8.9 KB/s, shown without decimals.
    EXPECT_EQ(d.reporter.reports[1].message, "1000 B / 1000 B · 9 KB/s");
}

TEST(DownloadProgress, PercentIsCappedAndComputedWithoutOverflow) {
    Download huge(UINT64_MAX);
    huge.at(1s);
    ASSERT_TRUE(report_download_progress(huge.progress, UINT64_MAX / 2));
    // Half of an odd maximum rounds down, so the share is just under 50 % and truncates to 49.
    // Multiplying the byte count by 100 in 64 bits would wrap.
    EXPECT_EQ(huge.reporter.reports.back().sub_step, 49);
    Download over(100);
    over.at(1s);
    ASSERT_TRUE(report_download_progress(over.progress, 250));  // more than expected: still 100
    EXPECT_EQ(over.reporter.reports.back().sub_step, 100);
}

TEST(DownloadProgress, RateWindowKeepsAboutTheLastTwoSeconds) {
    Download d(100 * 1024 * 1024);
    // 1 MiB per second for four seconds, then a stall.
    for (int s = 1; s <= 4; ++s) {
        d.at(std::chrono::milliseconds(1000 * s));
        ASSERT_TRUE(report_download_progress(d.progress, static_cast<std::uint64_t>(s) * 1024 * 1024));
    }
    EXPECT_EQ(d.last_message(), "4.0 MB / 100.0 MB · 1.0 MB/s");
    // Samples at 2 s, 3 s, 4 s remain; at 5.5 s the 2 s one is dropped (3 s is 2.5 s old).
    d.at(5500ms);
    ASSERT_TRUE(report_download_progress(d.progress, 4 * 1024 * 1024));
    // The base is the 3 s sample, although it is older than two seconds: 1 MiB over 2.5 s is 409.6
    // KB/s. With the 4 s sample as base the stall would show as zero.
    EXPECT_EQ(d.last_message(), "4.0 MB / 100.0 MB · 410 KB/s");
}

TEST(ManifestCancelCheck, IsACancelCheckOnly) {
    CancelState cancel;
    EXPECT_TRUE(manifest_cancel_check(cancel, 123));
    cancel.request_cancel();
    auto checked = manifest_cancel_check(cancel, 0);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "已取消操作");
}

TEST(RuntimeStepHooks, CancellableUntilTheInstallerIsAboutToRun) {
    CancelState cancel;
    bool committed = false;
    RecordingReporter reporter;
    RuntimeStepCancellable state{cancel, committed, reporter};
    RuntimeStepHook hook = cancellable_runtime_hook(state);
    ASSERT_TRUE(hook(0));
    ASSERT_TRUE(hook(1));
    ASSERT_TRUE(hook(2));
    EXPECT_TRUE(committed);
    // Sub-step 2 moves the cancel state to committed, which is why its own report and the later
    // one for sub-step 1 carry false.
    EXPECT_EQ(cancel.load(), CANCEL_COMMITTED);
    ASSERT_TRUE(hook(1));  // after the commit nothing is cancellable any more
    EXPECT_EQ(reporter.reports, (std::vector<Report>{
                                    {ProgressStage::Environment, 0, "正在检查微软官方运行环境", true},
                                    {ProgressStage::Environment, 1, "正在下载微软官方运行环境", true},
                                    {ProgressStage::Environment, 2, "正在安装微软官方运行环境", false},
                                    {ProgressStage::Environment, 1, "正在下载微软官方运行环境", false},
                                }));
}

TEST(RuntimeStepHooks, CancelBeforeTheInstallerStopsTheStepWithoutAReport) {
    for (std::uint8_t sub_step : {0, 1, 2}) {
        CancelState cancel;
        bool committed = false;
        RecordingReporter reporter;
        RuntimeStepCancellable state{cancel, committed, reporter};
        cancel.request_cancel();
        auto result = runtime_step_cancellable(state, sub_step);
        ASSERT_FALSE(result) << int(sub_step);
        EXPECT_EQ(result.error(), "已取消操作");
        EXPECT_TRUE(reporter.reports.empty());
        EXPECT_FALSE(committed);
        // For sub-step 2 this shows that a request made first wins: the commit does not overwrite
        // it, and the committed flag stays false.
        EXPECT_EQ(cancel.load(), CANCEL_REQUESTED);
    }
}

TEST(RuntimeStepHooks, CommittedHookOnlyReportsAndNeverFails) {
    CancelState cancel;
    cancel.request_cancel();  // irrelevant after the point of no return
    RecordingReporter reporter;
    // The hook is given only the reporter, so the request made above is never handed to it.
    RuntimeStepHook hook = committed_runtime_hook(reporter);
    for (std::uint8_t s : {0, 1, 2}) ASSERT_TRUE(hook(s));
    ASSERT_EQ(reporter.reports.size(), 3u);
    for (const auto& r : reporter.reports) {
        EXPECT_EQ(r.stage, ProgressStage::Environment);
        EXPECT_FALSE(r.cancellable);
    }
}

}  // namespace
}  // namespace vorpa::deploy
