// A file that a staged file replaces is backed up by moving it to its backup name when its
// operation starts, not by a copy in prepare: only once the operation's "starting" record is on
// disk, as the same file (nothing copied), and put back by a rollback. A target that another
// process holds without sharing, or that became read-only, is never moved away: the copy of
// old, or the write over it, fails as it always did, and the root ends as it began.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/environment_text.h"
#include "core/path_text.h"
#include "platform/file.h"
#include "platform/file_attributes.h"
#include "support/child_process.h"
#include "support/wine_skips.h"
#include "transaction/step_list.h"
#include "transaction_fixture.h"

namespace vorpa::transaction {
namespace {

using platform::FaultPoint;
using testing::journal_lines;
using testing::snapshot;
using testing::Tree;

constexpr const char* kHeldVariable = "VORPA_TEST_HELD_FILE";

// The child: holds a file open sharing nothing until released, as another program may.
TEST(MovedBackupChild, HoldFile) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the moved-backup tests";
    auto path = environment_text(kHeldVariable);
    ASSERT_TRUE(path);
    auto held = platform::File::open(path_from_utf8(*path), {.access = platform::kAccessRead | platform::kAccessWrite,
                                                             .share = platform::kShareNone});
    test::child_signal_ready(held ? "held" : held.error().text());
    test::child_wait_for_release();
}

std::uint64_t file_id(const fs::path& path) {
    auto file = platform::File::open(path, {.access = platform::kAccessRead});
    EXPECT_TRUE(file.ok()) << path;
    if (!file) return 0;
    auto info = file->info();
    return info ? info->file_id : 0;
}

struct UnwritableCase;

class MovedBackupTest : public testing::TransactionTest {
protected:
    MovedBackupTest() {
        test::write_file(root_ / "old.dll", "old");
        start_ = files();
    }

    // A new file, then old.dll replaced by a staged file: prepared, with the marker written.
    Result<InstallTransaction> prepared() {
        auto tx = begin_transaction(root_);
        if (!tx) return fail(tx.error());
        tx->operations = {
            {.relative = "a.dll", .staged = stage(*tx, "0.data", "a")},
            {.relative = "old.dll", .staged = stage(*tx, "1.data", "new")},
        };
        VORPA_TRY(prepare_operations(*tx));
        VORPA_TRY(write_recovery_marker(tx->install_root, tx->transaction_dir));
        return std::move(*tx);
    }

    // The root without the recovery marker.
    Tree files() const {
        Tree tree = snapshot(root_);
        tree.erase(std::string(kRecoveryMarkerName));
        return tree;
    }

    // Runs one case of a target that cannot be written when its operation comes.
    void expect_never_moved_away(const UnwritableCase& c);

    Tree start_;
};

TEST_F(MovedBackupTest, TheOldFileMovesToItsBackupOnlyOnceItsStartingRecordIsOnDisk) {
    const std::uint64_t old_id = file_id(root_ / "old.dll");
    platform::clear_faults();
    auto tx = prepared();
    ASSERT_TRUE(tx.ok()) << tx.error();
    // Prepare copied nothing: the backup name that the "prepared" record names is still free.
    EXPECT_EQ(platform::fault_point_calls(FaultPoint::Copy), 0);
    const fs::path backup = tx->transaction_dir / "backup" / "1.data";
    EXPECT_FALSE(fs::exists(backup));
    const std::string prepared_record = R"({"action":"write","backup":)" + json_quote(path_to_utf8(backup)) +
                                        R"(,"index":1,"relative":"old.dll","state":"prepared"})";
    const auto lines = journal_lines(tx->transaction_dir);
    EXPECT_NE(std::find(lines.begin(), lines.end(), prepared_record), lines.end());

    // Right before the move (the first rename after the marker's): the starting records are on
    // disk, by the batch's one flush, and old.dll is where it was.
    platform::clear_faults();
    std::optional<int> flushes;
    std::vector<std::string> records;
    std::optional<std::string> old_bytes;
    platform::arm_action(FaultPoint::Rename, 1, [&] {
        flushes = platform::fault_point_calls(FaultPoint::Flush);
        records = journal_lines(tx->transaction_dir);
        old_bytes = test::read_file(root_ / "old.dll");
    });
    StepList steps = file_steps(*tx);
    auto applied = apply_file_steps(*tx, steps);
    ASSERT_TRUE(applied.ok()) << applied.error();
    ASSERT_TRUE(flushes.has_value());
    EXPECT_EQ(*flushes, 1);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[records.size() - 2], R"({"index":0,"state":"starting"})");
    EXPECT_EQ(records.back(), R"({"index":1,"state":"starting"})");
    EXPECT_EQ(old_bytes, "old");

    // The backup is the old file itself; nothing was copied or flushed for it.
    EXPECT_EQ(test::read_file(backup), "old");
    EXPECT_EQ(file_id(backup), old_id);
    EXPECT_EQ(platform::fault_point_calls(FaultPoint::Copy), 0);
    EXPECT_EQ(platform::fault_point_calls(FaultPoint::Flush), 2);
    EXPECT_EQ(test::read_file(root_ / "old.dll"), "new");

    // A rollback puts the old bytes back and keeps the backup for a repair by hand.
    platform::clear_faults();
    ASSERT_TRUE(rollback_transaction(*tx).ok());
    EXPECT_EQ(files(), start_);
    EXPECT_EQ(test::read_file(backup), "old");
}

// The target changes between prepare and the operation (another program takes it, or it turns
// read-only), or was held before prepare: never moved away, it fails the way a copied backup
// and a write over it always failed, and the root ends as it began.
enum class When { BeforePrepare, WhenItsOperationStarts };
enum class What { HeldByAnotherProcess, MadeReadOnly };
struct UnwritableCase {
    const char* name;
    When when;
    What what;
    // The start of the failure: in prepare, or in the operation (then rolled back).
    std::string message;
};

void MovedBackupTest::expect_never_moved_away(const UnwritableCase& c) {
    SCOPED_TRACE(c.name);
    std::optional<test::ChildProcess> holder;
    auto change = [&] {
        if (c.what == What::MadeReadOnly) {
            ASSERT_TRUE(platform::set_read_only_attribute(root_ / "old.dll", true).ok());
            return;
        }
        holder.emplace(test::ChildProcess::start_self("MovedBackupChild.HoldFile",
                                                      {{kHeldVariable, path_to_utf8(root_ / "old.dll")}}));
        ASSERT_EQ(holder->wait_ready(), "held");
    };
    platform::clear_faults();
    if (c.when == When::BeforePrepare) change();

    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok()) << tx.error();
    tx->operations = {
        {.relative = "a.dll", .staged = stage(*tx, "0.data", "a")},
        {.relative = "old.dll", .staged = stage(*tx, "1.data", "new")},
    };
    std::string failure;
    bool failed_in_prepare = false;
    if (auto prepared = prepare_operations(*tx); !prepared) {
        failure = prepared.error();
        failed_in_prepare = true;
    } else {
        ASSERT_TRUE(write_recovery_marker(tx->install_root, tx->transaction_dir).ok());
        // The first rename from here on is the move of old.dll to its backup name.
        if (c.when == When::WhenItsOperationStarts) platform::arm_action(FaultPoint::Rename, 1, change);
        StepList steps = file_steps(*tx);
        auto applied = apply_file_steps(*tx, steps);
        ASSERT_FALSE(applied.ok());
        failure = applied.error();
        EXPECT_EQ(steps.undo(), std::vector<std::string>{});
        EXPECT_EQ(testing::last_journal_line(tx->transaction_dir), R"({"errors":[],"state":"rolled_back"})");
    }
    EXPECT_EQ(failure.rfind(c.message, 0), 0u) << failure;
    EXPECT_EQ(failed_in_prepare, c.when == When::BeforePrepare);
    platform::clear_faults();
    if (holder) {
        EXPECT_EQ(holder->wait(), 0);
    }
    (void)platform::set_read_only_attribute(root_ / "old.dll", false);
    EXPECT_EQ(files(), start_);
    fs::remove(root_ / kRecoveryMarkerName);
    (void)finish_transaction(std::move(*tx), failure);
}

TEST_F(MovedBackupTest, ATargetThatCannotBeWrittenIsNeverMovedAway) {
    const UnwritableCase cases[] = {
        {"held before prepare", When::BeforePrepare, What::HeldByAnotherProcess, "检查目标文件身份: "},
        {"held when its operation starts", When::WhenItsOperationStarts, What::HeldByAnotherProcess, "保存旧文件: "},
    };
    for (const auto& c : cases) expect_never_moved_away(c);
}

TEST_F(MovedBackupTest, ATargetMadeReadOnlyIsNeverMovedAway) {
    VORPA_SKIP_UNDER_WINE("read-only-as-root");
    expect_never_moved_away({"read-only when its operation starts", When::WhenItsOperationStarts, What::MadeReadOnly,
                             "打开目标 " + path_to_utf8(root_ / "old.dll") + ": "});
}

}  // namespace
}  // namespace vorpa::transaction
