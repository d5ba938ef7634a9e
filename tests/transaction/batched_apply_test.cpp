// The file steps applied in batches (apply_file_steps): the "starting" records of a batch on
// disk, by one flush, before the first of its targets changes; the staged files moved into
// place, a copy where a move cannot cross volumes; and a kill at the first move, which leaves
// what a kill inside any operation leaves (the marker, the records, the root unchanged).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "core/environment_text.h"
#include "core/path_text.h"
#include "platform/file.h"
#include "support/child_process.h"
#include "transaction/step_list.h"
#include "transaction_fixture.h"

namespace vorpa::transaction {
namespace {

using platform::FaultPoint;
using testing::journal_lines;
using testing::snapshot;
using testing::Tree;

constexpr const char* kRootVariable = "VORPA_TEST_BATCHED_ROOT";

const std::vector<std::string> kStartingRecords = {
    R"({"index":0,"state":"starting"})", R"({"index":1,"state":"starting"})",
    R"({"index":2,"state":"starting"})", R"({"index":3,"state":"starting"})"};
const std::vector<std::string> kAppliedRecords = {
    R"({"index":0,"state":"applied"})", R"({"index":1,"state":"applied"})",
    R"({"index":2,"state":"applied"})", R"({"index":3,"state":"applied"})"};

// The root as it starts: a file the plan replaces, one it deletes.
void write_start(const fs::path& root) {
    test::write_file(root / "old.dll", "old");
    test::write_file(root / "gone.dll", "gone");
}

// Two new files (one in a new directory), a replaced file and a deleted one: prepared, with the
// recovery marker written, ready to apply.
InstallTransaction prepared_transaction(const fs::path& root) {
    auto tx = begin_transaction(root);
    EXPECT_TRUE(tx.ok()) << tx.error();
    EXPECT_TRUE(check_recovery_marker(tx->install_root).ok());
    tx->operations = {
        {.relative = "a.dll", .staged = testing::TransactionTest::stage(*tx, "0.data", "a")},
        {.relative = "lib/b.dll", .staged = testing::TransactionTest::stage(*tx, "1.data", "b")},
        {.relative = "old.dll", .staged = testing::TransactionTest::stage(*tx, "2.data", "new")},
        {.relative = "gone.dll"},
    };
    auto prepared = prepare_operations(*tx);
    EXPECT_TRUE(prepared.ok()) << prepared.error();
    auto marked = write_recovery_marker(tx->install_root, tx->transaction_dir);
    EXPECT_TRUE(marked.ok()) << marked.error();
    return std::move(*tx);
}

// The journal's lines after "applying".
std::vector<std::string> records_after_applying(const fs::path& transaction_dir) {
    auto lines = journal_lines(transaction_dir);
    auto applying = std::find(lines.begin(), lines.end(), R"({"state":"applying"})");
    if (applying == lines.end()) return {};
    return {applying + 1, lines.end()};
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The child of the kill test: killed at the first move of the batch.
TEST(BatchedApplyChild, KilledAtTheFirstMove) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the killed batch test";
    auto root = environment_text(kRootVariable);
    ASSERT_TRUE(root);
    InstallTransaction tx = prepared_transaction(path_from_utf8(*root));
    StepList steps = file_steps(tx);
    platform::arm_kill(FaultPoint::CreateFile, 1);
    (void)apply_file_steps(tx, steps);
    FAIL() << "still alive after the armed move";
}

class BatchedApplyTest : public testing::TransactionTest {
protected:
    BatchedApplyTest() {
        write_start(root_);
        start_ = snapshot(root_);
        planned_ = {{"a.dll", "a"}, {"lib", "<dir>"}, {"lib/b.dll", "b"}, {"old.dll", "new"}};
    }

    // The root without the recovery marker.
    Tree files() const {
        Tree tree = snapshot(root_);
        tree.erase(std::string(kRecoveryMarkerName));
        return tree;
    }

    Tree start_;
    Tree planned_;
};

TEST_F(BatchedApplyTest, TheBatchRecordsAreOnDiskBeforeItsFirstTargetChangesAndFilesAreMoved) {
    InstallTransaction tx = prepared_transaction(root_);
    StepList steps = file_steps(tx);
    std::optional<int> flushes_before_first_move;
    std::vector<std::string> records_before_first_move;
    Tree tree_before_first_move;
    platform::clear_faults();
    platform::arm_action(FaultPoint::CreateFile, 1, [&] {
        flushes_before_first_move = platform::fault_point_calls(FaultPoint::Flush);
        records_before_first_move = records_after_applying(tx.transaction_dir);
        tree_before_first_move = files();
    });

    auto applied = apply_file_steps(tx, steps);
    ASSERT_TRUE(applied.ok()) << applied.error();

    // Before anything changed: every starting record of the batch, made durable by one flush.
    ASSERT_TRUE(flushes_before_first_move.has_value());
    EXPECT_EQ(*flushes_before_first_move, 1);
    EXPECT_EQ(records_before_first_move, kStartingRecords);
    EXPECT_EQ(tree_before_first_move, start_);
    // After: the applied records by one more flush; the staged files were moved, not copied.
    EXPECT_EQ(platform::fault_point_calls(FaultPoint::Flush), 2);
    EXPECT_EQ(platform::fault_point_calls(FaultPoint::Copy), 0);
    EXPECT_EQ(records_after_applying(tx.transaction_dir), concat(kStartingRecords, kAppliedRecords));
    EXPECT_EQ(files(), planned_);
    for (const char* name : {"0.data", "1.data", "2.data"}) EXPECT_FALSE(fs::exists(tx.transaction_dir / "stage" / name)) << name;
    EXPECT_EQ(test::read_file(tx.transaction_dir / "backup" / "2.data"), "old");

    // The undo puts back the replaced and deleted files and removes the moved ones.
    EXPECT_TRUE(rollback_transaction(tx).ok());
    EXPECT_EQ(files(), start_);
}

TEST_F(BatchedApplyTest, AFailureInTheBatchJournalsWhatWasAppliedAndIsUndone) {
    InstallTransaction tx = prepared_transaction(root_);
    StepList steps = file_steps(tx);
    platform::clear_faults();
    platform::arm_fault(FaultPoint::CreateFile, 3);  // the move over old.dll
    auto applied = apply_file_steps(tx, steps);
    ASSERT_FALSE(applied.ok());
    EXPECT_EQ(applied.error().rfind("移动到目标 ", 0), 0u) << applied.error();
    EXPECT_EQ(records_after_applying(tx.transaction_dir),
              concat(kStartingRecords, {kAppliedRecords[0], kAppliedRecords[1]}));
    EXPECT_TRUE(rollback_transaction(tx).ok());
    EXPECT_EQ(files(), start_);
    EXPECT_EQ(testing::last_journal_line(tx.transaction_dir), R"({"errors":[],"state":"rolled_back"})");
}

// A move that cannot cross volumes (the system's own error for it) becomes a copy of the staged
// file, which stays where it was; the other operations still move theirs.
TEST_F(BatchedApplyTest, AMoveAcrossVolumesFallsBackToACopy) {
    const struct {
        int move;          // the failing move, 1-based
        const char* kept;  // the staged file that the copy leaves in place
    } cases[] = {{1, "0.data"}, {2, "1.data"}, {3, "2.data"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kept);
        fs::remove_all(root_);
        fs::create_directories(root_);
        write_start(root_);
        InstallTransaction tx = prepared_transaction(root_);
        StepList steps = file_steps(tx);
        platform::clear_faults();
        platform::arm_fault(FaultPoint::CreateFile, c.move, platform::cross_volume_error().code);
        auto applied = apply_file_steps(tx, steps);
        ASSERT_TRUE(applied.ok()) << applied.error();
        EXPECT_EQ(files(), planned_);
        EXPECT_EQ(records_after_applying(tx.transaction_dir), concat(kStartingRecords, kAppliedRecords));
        for (const char* name : {"0.data", "1.data", "2.data"})
            EXPECT_EQ(fs::exists(tx.transaction_dir / "stage" / name), std::string(name) == c.kept) << name;
        // The copy is undone as a move is.
        EXPECT_TRUE(rollback_transaction(tx).ok());
        EXPECT_EQ(files(), start_);
        platform::clear_faults();
        fs::remove(root_ / kRecoveryMarkerName);
        (void)finish_transaction(std::move(tx), std::nullopt);
    }
}

// Only the transaction's own staged files are moved: data from elsewhere (the running installer
// as uninstall.exe) is copied and stays where it is.
TEST_F(BatchedApplyTest, DataFromOutsideTheStageIsCopiedAndStays) {
    const fs::path installer = base_ / "installer.exe";
    test::write_file(installer, "installer");
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok()) << tx.error();
    tx->operations = {
        {.relative = "a.dll", .staged = stage(*tx, "0.data", "a")},
        {.relative = "uninstall.exe", .staged = installer},
    };
    ASSERT_TRUE(prepare_operations(*tx).ok());
    ASSERT_TRUE(write_recovery_marker(tx->install_root, tx->transaction_dir).ok());
    StepList steps = file_steps(*tx);
    auto applied = apply_file_steps(*tx, steps);
    ASSERT_TRUE(applied.ok()) << applied.error();
    EXPECT_EQ(test::read_file(root_ / "uninstall.exe"), "installer");
    EXPECT_EQ(test::read_file(installer), "installer");
    EXPECT_EQ(test::read_file(root_ / "a.dll"), "a");
    EXPECT_FALSE(fs::exists(tx->transaction_dir / "stage" / "0.data"));
}

TEST_F(BatchedApplyTest, KilledAtTheFirstMoveLeavesTheMarkerTheBatchRecordsAndAnUnchangedRoot) {
    auto child = test::ChildProcess::start_self("BatchedApplyChild.KilledAtTheFirstMove",
                                                {{kRootVariable, path_to_utf8(root_)}});
    EXPECT_NE(child.wait(), 0);  // killed: no orderly exit

    EXPECT_EQ(files(), start_);
    std::string marker = test::read_file(root_ / kRecoveryMarkerName);
    ASSERT_FALSE(marker.empty());
    const fs::path dir = path_from_utf8(marker.substr(0, marker.size() - 1));
    EXPECT_EQ(dir.parent_path(), updater_dir());
    EXPECT_EQ(records_after_applying(dir), kStartingRecords);
    // The file to be deleted was copied in prepare; the replaced one still holds its old bytes
    // in place (the root is unchanged) and moves to its backup name only when its own
    // operation begins.
    EXPECT_FALSE(fs::exists(dir / "backup" / "2.data"));
    EXPECT_EQ(test::read_file(dir / "backup" / "3.data"), "gone");

    auto next = begin_transaction(root_);
    ASSERT_TRUE(next.ok()) << next.error();
    auto refused = check_recovery_marker(next->install_root);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 " + path_to_utf8(dir));
}

}  // namespace
}  // namespace vorpa::transaction
