// Staging extracts the file entries on several threads and still ends as staging them one by one
// in archive order would: the first failing entry's error, the plan up to it, and in the stage
// exactly the staged files of that plan (none of the failing entry or of any entry after it).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "core/path_text.h"
#include "platform/threads.h"
#include "support/zip_writer.h"
#include "transaction/package_staging.h"
#include "transaction_fixture.h"

namespace vorpa::transaction {
namespace {

using platform::FaultPoint;
using test::ZipTestEntry;
using testing::last_journal_line;
using testing::snapshot;
using testing::Tree;

constexpr int kEntries = 64;

std::string entry_name(int i) { return fmt::format("lib/f{:02}.dll", i); }
std::string entry_data(int i) { return std::string(20000 + 97 * i, static_cast<char>('a' + i % 26)); }

// kEntries files of about 20 KB; `change` alters entry i.
std::vector<ZipTestEntry> entries(const std::function<void(int, ZipTestEntry&)>& change = {}) {
    std::vector<ZipTestEntry> all;
    for (int i = 0; i < kEntries; ++i) {
        ZipTestEntry entry{.name = entry_name(i), .data = entry_data(i)};
        if (change) change(i, entry);
        all.push_back(std::move(entry));
    }
    return all;
}

class ParallelStagingTest : public testing::TransactionTest {
protected:
    // Stages the package opened with that sharing; `before` runs just before staging starts.
    Status stage(const std::vector<ZipTestEntry>& list, unsigned share = platform::kShareRead,
                 const std::function<void()>& before = {}) {
        tx_.reset();
        auto tx = begin_transaction(root_);
        if (!tx) return fail(tx.error());
        tx_.emplace(std::move(*tx));
        const fs::path path = base_ / "package.zip";
        test::write_file(path, test::build_zip(list));
        auto package = platform::File::open(path, {.access = platform::kAccessRead, .share = share});
        if (!package) return fail(package.error().text());
        if (before) before();
        return stage_package(*tx_, std::move(*package));
    }

    // The stage holds exactly the staged files of the planned operations, each with its bytes.
    void expect_stage_matches_plan() {
        std::set<fs::path> planned;
        for (const UpdateOperation& operation : tx_->operations) {
            ASSERT_TRUE(operation.staged.has_value());
            planned.insert(*operation.staged);
            const int i = std::stoi(operation.staged->stem().string());
            EXPECT_EQ(operation.relative, entry_name(i));
            EXPECT_EQ(test::read_file(*operation.staged), entry_data(i)) << operation.relative;
        }
        std::set<fs::path> present;
        for (const auto& entry : fs::directory_iterator(tx_->transaction_dir / "stage")) present.insert(entry.path());
        EXPECT_EQ(present, planned);
    }

    std::optional<InstallTransaction> tx_;
};

TEST_F(ParallelStagingTest, StagesEveryEntryByItsIndex) {
    auto staged = stage(entries());
    ASSERT_TRUE(staged.ok()) << staged.error();
    ASSERT_EQ(tx_->operations.size(), static_cast<std::size_t>(kEntries));
    for (int i = 0; i < kEntries; ++i)
        EXPECT_EQ(*tx_->operations[i].staged, tx_->transaction_dir / "stage" / fmt::format("{}.data", i));
    expect_stage_matches_plan();
    EXPECT_EQ(last_journal_line(tx_->transaction_dir), fmt::format(R"({{"operations":{},"state":"validated"}})", kEntries));
}

// The downloaded package is held exclusively (sharing nothing) while it is staged; the workers
// still extract together, all reading through its one handle. Proof without timing: the first
// staged file's creation waits until some staged file has been written, which only another
// worker can do meanwhile.
TEST_F(ParallelStagingTest, APackageHeldExclusivelyIsStagedOnSeveralThreads) {
    if (platform::hardware_threads() < 2) GTEST_SKIP() << "one hardware thread: staging runs on one worker";
    std::mutex mutex;
    std::condition_variable written;
    bool another_wrote = false;
    bool overlapped = false;
    auto arm = [&] {
        platform::arm_action(FaultPoint::Write, 1, [&] {
            std::lock_guard lock(mutex);
            another_wrote = true;
            written.notify_all();
        });
        platform::arm_action(FaultPoint::CreateFile, 1, [&] {
            std::unique_lock lock(mutex);
            // The bound only turns a lone worker's wait into a failure instead of a hang.
            overlapped = written.wait_for(lock, std::chrono::minutes(2), [&] { return another_wrote; });
        });
    };
    auto staged = stage(entries(), platform::kShareNone, arm);
    platform::clear_faults();
    ASSERT_TRUE(staged.ok()) << staged.error();
    EXPECT_TRUE(overlapped) << "no second worker staged while the first was creating its file";
    ASSERT_EQ(tx_->operations.size(), static_cast<std::size_t>(kEntries));
    expect_stage_matches_plan();
    EXPECT_EQ(last_journal_line(tx_->transaction_dir), fmt::format(R"({{"operations":{},"state":"validated"}})", kEntries));
}

TEST_F(ParallelStagingTest, TheFirstFailureInArchiveOrderEndsStagingWithNoStrayFile) {
    const Tree start = snapshot(root_);
    const struct {
        const char* name;
        std::function<void(int, ZipTestEntry&)> change;
        std::size_t planned;  // operations before the first failure
        std::string error;
    } cases[] = {
        {"damaged entries", [](int i, ZipTestEntry& e) { if (i == 20 || i == 41) e.crc = 1; }, 20,
         "解压/CRC校验失败: CRC校验失败: lib/f20.dll"},
        {"a damaged entry before a refused name",
         [](int i, ZipTestEntry& e) {
             if (i == 9) e.crc = 1;
             if (i == 50) e.name = "../escape.dll";
         },
         9, "解压/CRC校验失败: CRC校验失败: lib/f09.dll"},
        {"a refused name after good entries", [](int i, ZipTestEntry& e) { if (i == 50) e.name = "../escape.dll"; }, 50,
         "压缩包路径越界: ../escape.dll"},
        {"a cut entry", [](int i, ZipTestEntry& e) { if (i == 33) e.declared_size = 10; }, 33,
         "解压/CRC校验失败: 解压后的大小超过目录中的大小: lib/f33.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto staged = stage(entries(c.change));
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error(), c.error);
        EXPECT_EQ(tx_->operations.size(), c.planned);
        expect_stage_matches_plan();
        EXPECT_EQ(last_journal_line(tx_->transaction_dir).find("validated"), std::string::npos);
        EXPECT_EQ(snapshot(root_), start);
    }
}

// A failing file call in any worker ends the whole staging with that call's error; no worker
// leaves a file beyond the plan.
TEST_F(ParallelStagingTest, AFailingCallInAWorkerEndsTheWholeStaging) {
    const struct {
        FaultPoint point;
        int nth;
        const char* context;
    } cases[] = {
        {FaultPoint::CreateFile, 7, "创建解压文件: "}, {FaultPoint::CreateFile, 40, "创建解压文件: "},
        {FaultPoint::Write, 12, "解压/CRC校验失败: "}, {FaultPoint::Flush, 25, "保存解压文件: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} #{}", static_cast<int>(c.point), c.nth));
        tx_.reset();
        platform::clear_faults();
        platform::arm_fault(c.point, c.nth);
        auto staged = stage(entries());
        platform::clear_faults();
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error().rfind(c.context, 0), 0u) << staged.error();
        EXPECT_LT(tx_->operations.size(), static_cast<std::size_t>(kEntries));
        expect_stage_matches_plan();
    }
}

// The staged files are flushed a batch at a time, yet staging still ends with every one of them
// on disk: each is flushed once before "validated" is journaled, and a failing flush of any of
// them (the last ones of each worker's batch included) ends staging before that record.
TEST_F(ParallelStagingTest, EveryStagedFileIsFlushedBeforeStagingEnds) {
    auto staged = stage(entries(), platform::kShareRead, [] { platform::clear_faults(); });
    const int flushes = platform::fault_point_calls(FaultPoint::Flush);
    ASSERT_TRUE(staged.ok()) << staged.error();
    // One flush a staged file, and the journal's once for "validated".
    EXPECT_EQ(flushes, kEntries + 1);
    for (int nth = 1; nth <= kEntries; ++nth) {
        SCOPED_TRACE(fmt::format("flush #{}", nth));
        staged = stage(entries(), platform::kShareRead, [nth] { platform::arm_fault(FaultPoint::Flush, nth); });
        platform::clear_faults();
        ASSERT_FALSE(staged.ok());
        EXPECT_EQ(staged.error().rfind("保存解压文件: ", 0), 0u) << staged.error();
        EXPECT_LT(tx_->operations.size(), static_cast<std::size_t>(kEntries));
        expect_stage_matches_plan();
        EXPECT_EQ(last_journal_line(tx_->transaction_dir).find("validated"), std::string::npos);
    }
}

}  // namespace
}  // namespace vorpa::transaction
