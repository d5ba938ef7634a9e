#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/cancellation.h"
#include "core/progress_reporter.h"
#include "core/runtime_setup.h"
#include "core/size_format.h"
#include "support/recording_reporter.h"

namespace vorpa {
namespace {

using test::RecordingReporter;
using test::Report;

TEST(SizeFormat, ByteSizesInPowersOfTwo) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},           {1023, "1023 B"},       {1024, "1 KB"},
        {1048575, "1024 KB"}, {1048576, "1.0 MB"},    {5000000, "4.8 MB"},
        {1536, "2 KB"},       {10737418240ull, "10240.0 MB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

TEST(SizeFormat, TransferRates) {
    EXPECT_EQ(format_transfer_rate(std::nullopt), "计算中");
    const std::pair<double, const char*> cases[] = {
        {0.0, "0 B/s"},          {1023.6, "1024 B/s"},    {1024.0, "1 KB/s"},
        {1048575.0, "1024 KB/s"}, {1048576.0, "1.0 MB/s"}, {3.5 * 1048576.0, "3.5 MB/s"},
    };
    for (const auto& [rate, text] : cases) EXPECT_EQ(format_transfer_rate(rate), text) << rate;
}

TEST(Cancellation, CheckFailsOnlyOnARequestedCancel) {
    CancelState state;
    EXPECT_TRUE(check_cancelled(state).ok());
    ASSERT_TRUE(state.request_cancel());
    auto checked = check_cancelled(state);
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "已取消操作");
    // A cancel is final: the task can no longer commit.
    auto marked = mark_point_of_no_return(state);
    ASSERT_FALSE(marked.ok());
    EXPECT_EQ(marked.error(), "已取消操作");
    EXPECT_EQ(state.load(), CANCEL_REQUESTED);
}

TEST(Cancellation, PointOfNoReturnOnceAndLaterCancelsChangeNothing) {
    CancelState state;
    ASSERT_TRUE(mark_point_of_no_return(state).ok());
    EXPECT_EQ(state.load(), CANCEL_COMMITTED);
    EXPECT_FALSE(state.request_cancel());
    EXPECT_TRUE(check_cancelled(state).ok());
    auto again = mark_point_of_no_return(state);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "已取消操作");
    EXPECT_EQ(state.load(), CANCEL_COMMITTED);
}

TEST(Cancellation, CancelAndCommitRaceHasOneWinner) {
    for (int round = 0; round < 200; ++round) {
        CancelState state;
        bool cancelled = false;
        bool committed = false;
        std::thread window([&] { cancelled = state.request_cancel(); });
        std::thread task([&] { committed = mark_point_of_no_return(state).ok(); });
        window.join();
        task.join();
        ASSERT_NE(cancelled, committed);
        EXPECT_EQ(state.load(), cancelled ? CANCEL_REQUESTED : CANCEL_COMMITTED);
    }
}

TEST(RuntimeOutcome, EveryUnfinishedResult) {
    EXPECT_EQ(outcome_from_runtime_result(RuntimeSetupResult::reboot_required()),
              (TaskOutcome{"安装已完成。请重启电脑，再从桌面或开始菜单打开 Vorpa。", OutcomeCode::RebootRequired}));
    EXPECT_EQ(outcome_from_runtime_result(RuntimeSetupResult::reboot_initiated()),
              (TaskOutcome{"电脑正在重启。重启完成后，请从桌面或开始菜单打开 Vorpa。", OutcomeCode::Rebooting}));
    EXPECT_EQ(outcome_from_runtime_result(RuntimeSetupResult::failed("签名无效")),
              (TaskOutcome{"程序已安装，环境配置未完成。签名无效", OutcomeCode::AppNotReady}));
}

TEST(ProgressReporter, EnvironmentStepsCarryTheirFixedMessages) {
    RecordingReporter reporter;
    reporter.report_environment_step(0, true);
    reporter.report_environment_step(1, true);
    reporter.report_environment_step(2, false);
    const std::vector<Report> expected = {
        {ProgressStage::Environment, 0, "正在检查微软官方运行环境", true},
        {ProgressStage::Environment, 1, "正在下载微软官方运行环境", true},
        {ProgressStage::Environment, 2, "正在安装微软官方运行环境", false},
    };
    EXPECT_EQ(reporter.reports, expected);
}

}  // namespace
}  // namespace vorpa
