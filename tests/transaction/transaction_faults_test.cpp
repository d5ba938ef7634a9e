// Every mutating file call of a transaction fails once, in turn; the install root must end
// exactly as it began (or as planned, when the failure was not in its way), and the journal
// must end with the record that the failing step leaves.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/zip_writer.h"
#include "transaction/package_staging.h"
#include "transaction_fixture.h"

namespace vorpa::transaction {
namespace {

using platform::FaultPoint;
using testing::last_journal_line;
using testing::snapshot;
using testing::Tree;

// The point where a run of the flow stopped. The sweep picks its expectations by this value. Begin
// also covers a leftover marker and a package that cannot be opened; both are checked before a
// fault is armed.
enum class Step { Begin, Stage, Prepare, Marker, Apply, Commit, Done };

// What one run leaves for the checks once the transaction itself is gone. After a failed step the
// message is the error that finish_transaction gave, not the bare error of the step.
struct FlowOutcome {
    // Starts as Done and is changed only by a failure, so an untouched outcome means that the flow
    // went through.
    Step failed_at = Step::Done;
    std::string message;
    fs::path transaction_dir;
};

// The counting run and the sweeps read this same list, so a point added here is swept without
// further changes. It also needs a case in point_name, or its traces read "other".
constexpr FaultPoint kSweptPoints[] = {FaultPoint::CreateFile, FaultPoint::Write,           FaultPoint::Flush,
                                       FaultPoint::DeleteFile, FaultPoint::CreateDirectory, FaultPoint::RemoveDirectory,
                                       FaultPoint::Copy,       FaultPoint::Rename};

// Used only for the trace text of a round, so that a failed check names the call, for example
// "Write #2".
const char* point_name(FaultPoint point) {
    switch (point) {
        case FaultPoint::CreateFile: return "CreateFile";
        case FaultPoint::Write: return "Write";
        case FaultPoint::Flush: return "Flush";
        case FaultPoint::Rename: return "Rename";
        case FaultPoint::DeleteFile: return "DeleteFile";
        case FaultPoint::CreateDirectory: return "CreateDirectory";
        case FaultPoint::RemoveDirectory: return "RemoveDirectory";
        case FaultPoint::Copy: return "Copy";
        default: return "other";
    }
}

// Holds the tree before the update and the tree that the plan should produce. A run either commits
// and matches planned_, or fails and must match start_.
class TransactionFaultTest : public testing::TransactionTest {
protected:
    // planned_ is start_ with the effect of the four operations in run_flow, and the two must be
    // changed together. Parent directories such as "resources" and "resources/deep" need their own
    // entries, because snapshot lists directories too. No operation names vorpa.exe, so it stays
    // the same in both trees.
    void SetUp() override {
        fs::create_directories(root_ / "app");
        test::write_file(root_ / "app" / "main.dll", "old main");
        test::write_file(root_ / "app" / "obsolete.dll", "obsolete");
        test::write_file(root_ / "vorpa.exe", "old exe");
        start_ = snapshot(root_);
        planned_ = start_;
        planned_["app/main.dll"] = "new main";
        planned_.erase("app/obsolete.dll");
        planned_["resources"] = "<dir>";
        planned_["resources/deep"] = "<dir>";
        planned_["resources/deep/new.dll"] = "brand new";
        planned_["resources/assets"] = "<dir>";
        planned_["resources/assets/icons"] = "<dir>";
    }

    // The calling order the task flows use, with the marker removed by the flow itself.
    FlowOutcome run_flow(std::optional<std::pair<FaultPoint, int>> fault) {
        FlowOutcome outcome;
        auto tx = begin_transaction(root_);
        if (!tx) return {Step::Begin, tx.error(), {}};
        // Copied now because finish_transaction takes the transaction by move, and the checks read
        // the journal through this path afterwards.
        outcome.transaction_dir = tx->transaction_dir;
        // A marker left in the root by an earlier round stops the run here, so each round has to
        // end without one.
        if (auto marker = check_recovery_marker(tx->install_root); !marker) return {Step::Begin, marker.error(), {}};
        // begin_transaction already ran: the sweep arms its faults from here on, and a separate
        // pass covers begin_transaction itself.
        auto finish_failed = [&](Step step, std::string message) {
            // Ends the transaction with the message of the failed step and keeps the error text
            // that comes back. The transaction is moved away here, so a rollback has to run before
            // this call. Should finishing report success, the fixed text fails the message checks
            // for the Marker, Apply and Commit steps.
            auto finished = finish_transaction(std::move(*tx), message);
            outcome.failed_at = step;
            outcome.message = finished.ok() ? std::string("finish reported success") : finished.error();
            return outcome;
        };
        if (package_) {
            // The package lies in base_, outside the install root, so the snapshots do not see it.
            test::write_file(base_ / "package.zip", *package_);
            auto package = platform::File::open(base_ / "package.zip", {.access = platform::kAccessRead});
            if (!package) return {Step::Begin, package.error().text(), {}};
            // Counting and arming begin at the same place, after the package is open. Call k of
            // the counting run is therefore the call that fails in round k.
            platform::clear_faults();
            if (fault) platform::arm_fault(fault->first, fault->second);
            if (auto staged = stage_package(*tx, std::move(*package)); !staged)
                return finish_failed(Step::Stage, staged.error());
        } else {
            // Staged data is written by the test itself, outside the counted calls.
            tx->operations = {
                {.relative = "app/main.dll", .staged = stage(*tx, "0.data", "new main")},
                {.relative = "resources/deep/new.dll", .staged = stage(*tx, "1.data", "brand new")},
                {.relative = "app/obsolete.dll"},
                {.relative = "resources/assets/icons", .is_directory = true},
            };
            // The counted part begins after the plan is set, as it does after the package is
            // opened in the other branch.
            platform::clear_faults();
            if (fault) platform::arm_fault(fault->first, fault->second);
        }
        // A failure here or while the marker is written needs no rollback: the root has not been
        // changed yet, and the sweep checks that it still equals start_.
        if (auto prepared = prepare_operations(*tx); !prepared) return finish_failed(Step::Prepare, prepared.error());
        // The marker goes in after the preparation and before the first operation. While it is
        // there, check_recovery_marker refuses another task, so a root that is only half updated
        // cannot be taken for a finished one.
        if (auto marked = write_recovery_marker(tx->install_root, tx->transaction_dir); !marked)
            return finish_failed(Step::Marker, marked.error());
        // Rolls back first, then removes the marker, then finishes. The marker may go only when
        // the root is restored. The rollback is expected to succeed, because the single armed
        // fault was already spent on the failing step.
        auto undo = [&](Step step, std::string message) {
            auto rolled = rollback_transaction(*tx);
            EXPECT_TRUE(rolled.ok()) << rolled.error();
            fs::remove(tx->install_root / kRecoveryMarkerName);
            return finish_failed(step, "更新失败，已回退所有已修改文件: " + message);
        };
        // Operations are applied by index in plan order, and the first failure rolls back without
        // trying the rest.
        for (std::size_t i = 0; i < tx->operations.size(); ++i)
            if (auto applied = apply_operation(*tx, i); !applied) return undo(Step::Apply, applied.error());
        // This is the last step that can still be undone. If the committed record cannot be
        // written, the whole update is rolled back, although every operation was applied.
        if (auto committed = append_journal(*tx, JournalRecord(JournalState::Committed)); !committed)
            return undo(Step::Commit, committed.error());
        fs::remove(tx->install_root / kRecoveryMarkerName);
        auto finished = finish_transaction(std::move(*tx), std::nullopt);
        // The update is already committed here, so an error while finishing is still reported as
        // Done and nothing is rolled back.
        if (!finished) return {Step::Done, finished.error(), outcome.transaction_dir};
        return outcome;
    }

    // Rebuilds the root from start_, which also clears away a leftover marker or lock file. The
    // map is sorted, so "app" comes before "app/main.dll" and a directory exists before its files
    // are written.
    void reset_root() {
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const auto& [rel, bytes] : start_) {
            if (bytes == "<dir>") fs::create_directories(root_ / rel);
            else test::write_file(root_ / rel, bytes);
        }
    }

    void sweep_every_fault();

    std::optional<std::string> package_;  // plan from this package instead of by hand
    Tree start_;
    // A test whose plan does more than the four operations must add the effect here before it
    // sweeps.
    Tree planned_;
};

// First counts the calls of each kind in a run without faults, then repeats the flow once for each
// counted call with that call failing. If the count for Flush were 3, the rounds would be Flush
// #1, #2 and #3. New file calls in the flow are thus covered without listing them. It returns void
// because ASSERT and FAIL leave the function with a plain return.
void TransactionFaultTest::sweep_every_fault() {
    // Count the calls of each kind in a run that succeeds, on a copy of the same start.
    std::map<FaultPoint, int> calls;
    {
        auto outcome = run_flow(std::nullopt);
        ASSERT_EQ(outcome.failed_at, Step::Done) << outcome.message;
        for (FaultPoint point : kSweptPoints) calls[point] = platform::fault_point_calls(point);
        EXPECT_EQ(snapshot(root_), planned_);
        // Read after the transaction was finished, so finishing must keep the directory and add no
        // record behind the commit.
        EXPECT_EQ(last_journal_line(outcome.transaction_dir), R"({"state":"committed"})");
        reset_root();
        ASSERT_EQ(snapshot(root_), start_);
    }
    // A count of zero would skip a point without a sound. Rename and RemoveDirectory have no such
    // check, so they may be absent from this flow.
    EXPECT_GT(calls[FaultPoint::CreateFile], 0);
    EXPECT_GT(calls[FaultPoint::Write], 0);
    EXPECT_GT(calls[FaultPoint::Flush], 0);
    EXPECT_GT(calls[FaultPoint::DeleteFile], 0);
    EXPECT_GT(calls[FaultPoint::CreateDirectory], 0);
    EXPECT_GT(calls[FaultPoint::Copy], 0);

    int runs = 0;
    for (FaultPoint point : kSweptPoints) {
        for (int k = 1; k <= calls[point]; ++k) {
            SCOPED_TRACE(fmt::format("{} #{}", point_name(point), k));
            FlowOutcome outcome = run_flow(std::make_pair(point, k));
            // Cleared before the tree is read and the lock is taken, so that a fault still armed
            // cannot disturb the checks.
            platform::clear_faults();
            ++runs;
            Tree tree = snapshot(root_);
            const std::string last = last_journal_line(outcome.transaction_dir);
            switch (outcome.failed_at) {
                // No fault is armed yet at this stage, so a failure means that an earlier round
                // left something behind. FAIL ends the sweep, because later rounds would prove
                // nothing.
                case Step::Begin:
                    FAIL() << "begin failed: " << outcome.message;
                    break;
                // Staging must not touch the root. The last record depends on whether the fault
                // came before or after "validated" was written.
                case Step::Stage:
                    EXPECT_EQ(tree, start_);
                    EXPECT_TRUE(last.find(R"("state":"staging")") != std::string::npos ||
                                last.find(R"("state":"validated")") != std::string::npos)
                        << last;
                    break;
                // Preparation writes several records, so the last one shows how far it came.
                // "applying" can already be there when the failure came after its bytes reached
                // the file.
                case Step::Prepare:
                    EXPECT_EQ(tree, start_);
                    EXPECT_TRUE(last.find(R"("state":"prepared")") != std::string::npos ||
                                last.find(R"("state":"staging")") != std::string::npos ||
                                last.find(R"("state":"validated")") != std::string::npos ||
                                last == R"({"state":"applying"})")
                        << last;
                    break;
                case Step::Marker:
                    // The marker is complete or absent: a failure while it is written leaves
                    // neither a marker (an empty or cut one would name nothing) nor its
                    // temporary file, and the next task may go ahead.
                    EXPECT_EQ(tree, start_);
                    EXPECT_TRUE(outcome.message.rfind("保存安装恢复标记: ", 0) == 0 ||
                                outcome.message.rfind("创建安装恢复标记: ", 0) == 0)
                        << outcome.message;
                    EXPECT_EQ(last, R"({"state":"applying"})");
                    EXPECT_TRUE(check_recovery_marker(root_).ok());
                    break;
                // Both steps end through the undo lambda, so they must leave the same tree and the
                // same last record, with an empty error list.
                case Step::Apply:
                case Step::Commit:
                    EXPECT_EQ(tree, start_);
                    EXPECT_EQ(last, R"({"errors":[],"state":"rolled_back"})");
                    EXPECT_NE(outcome.message.find("。恢复资料在 " + path_to_utf8(outcome.transaction_dir)), std::string::npos);
                    break;
                case Step::Done:
                    // The fault hit a call whose failure the flow does not see (none expected).
                    ADD_FAILURE() << "fault did not fail the flow";
                    break;
            }
            // Taking the lock succeeds only if the failed run gave it up. The result is a
            // temporary, so the lock is not held into the next round.
            EXPECT_TRUE(acquire_transaction_lock(root_).ok());
            if (snapshot(root_) != start_) reset_root();  // later runs begin from the same tree
        }
    }
    // A lower bound that fails if the sweep shrinks to a few rounds.
    EXPECT_GT(runs, 20);
}

TEST_F(TransactionFaultTest, EveryFailingFileCallLeavesTheRootAsItWasOrAsPlanned) { sweep_every_fault(); }

// The same plan, read from a package, so that the calls of stage_package are swept too. The
// manifest supplies the deletion of app/obsolete.dll, and one entry is stored while the others use
// the default method.
TEST_F(TransactionFaultTest, EveryFailingFileCallOfAStagedPackageLeavesTheRootAsItWasOrAsPlanned) {
    package_ = test::build_zip({
        {.name = "app/", .data = ""},
        {.name = "app/main.dll", .data = "new main"},
        {.name = "resources/assets/icons/", .data = ""},
        {.name = "resources/deep/new.dll", .data = "brand new", .method = 0},
        {.name = "patch_manifest.json", .data = R"({"delete_files":["app/obsolete.dll"]})"},
    });
    // The manifest is installed like the other files, so the planned tree holds its exact bytes.
    planned_["patch_manifest.json"] = R"({"delete_files":["app/obsolete.dll"]})";
    sweep_every_fault();
}

TEST_F(TransactionFaultTest, BeginTransactionFailuresLeaveTheRootAndReleaseTheLock) {
    // Calls made by begin_transaction alone.
    std::map<FaultPoint, int> calls;
    platform::clear_faults();
    {
        // The block ends the transaction and releases its lock before the faulted rounds start.
        auto tx = begin_transaction(root_);
        ASSERT_TRUE(tx.ok());
        for (FaultPoint point : kSweptPoints) calls[point] = platform::fault_point_calls(point);
    }
    for (FaultPoint point : kSweptPoints) {
        for (int k = 1; k <= calls[point]; ++k) {
            SCOPED_TRACE(fmt::format("{} #{}", point_name(point), k));
            platform::clear_faults();
            platform::arm_fault(point, k);
            auto tx = begin_transaction(root_);
            platform::clear_faults();
            // Each counted call must make begin_transaction fail; none of its file errors may be
            // swallowed.
            EXPECT_FALSE(tx.ok());
            EXPECT_EQ(snapshot(root_), start_);
            EXPECT_TRUE(acquire_transaction_lock(root_).ok());
        }
    }
}

// The apply step fails without a fault (the staged file of the last write is missing), and
// then every mutating call of the rollback fails once in turn.
TEST_F(TransactionFaultTest, ARollbackThatFailsReportsEveryFailureAndRecordsRecoveryRequired) {
    // The four operations of run_flow plus a fifth whose staged file is never created. The first
    // four succeed, so the rollback has a replaced file, a new file, a deleted file and a new
    // directory to undo.
    auto plan = [&](InstallTransaction& tx) {
        tx.operations = {
            {.relative = "app/main.dll", .staged = stage(tx, "0.data", "new main")},
            {.relative = "resources/deep/new.dll", .staged = stage(tx, "1.data", "brand new")},
            {.relative = "app/obsolete.dll"},
            {.relative = "resources/assets/icons", .is_directory = true},
            {.relative = "vorpa.exe", .staged = tx.transaction_dir / "stage" / "missing.data"},
        };
    };
    // Returns the open transaction right after the fifth operation failed, with the rollback still
    // to do. An empty result means that an earlier step failed or that every operation was
    // applied.
    auto run_until_rollback = [&]() -> std::optional<InstallTransaction> {
        auto tx = begin_transaction(root_);
        if (!tx) return std::nullopt;
        plan(*tx);
        if (!prepare_operations(*tx) || !write_recovery_marker(tx->install_root, tx->transaction_dir)) return std::nullopt;
        for (std::size_t i = 0; i < tx->operations.size(); ++i) {
            auto applied = apply_operation(*tx, i);
            if (!applied) {
                EXPECT_EQ(i, 4u);
                EXPECT_EQ(applied.error().rfind("读取已验证文件: ", 0), 0u) << applied.error();
                return std::move(*tx);
            }
        }
        return std::nullopt;
    };

    std::map<FaultPoint, int> calls;
    {
        auto tx = run_until_rollback();
        ASSERT_TRUE(tx.has_value());
        // Cleared after the failed apply, so that only the calls of the rollback are counted.
        platform::clear_faults();
        ASSERT_TRUE(rollback_transaction(*tx).ok());
        for (FaultPoint point : kSweptPoints) calls[point] = platform::fault_point_calls(point);
        EXPECT_EQ(last_journal_line(tx->transaction_dir), R"({"errors":[],"state":"rolled_back"})");
        fs::remove(root_ / kRecoveryMarkerName);
        // Finishing with a message gives an error even when the rollback was complete.
        ASSERT_TRUE(finish_transaction(std::move(*tx), std::string("x")).error().size() > 0);
        ASSERT_EQ(snapshot(root_), start_);
    }
    EXPECT_GT(calls[FaultPoint::Copy], 0);
    EXPECT_GT(calls[FaultPoint::RemoveDirectory], 0);
    EXPECT_GT(calls[FaultPoint::DeleteFile], 0);

    for (FaultPoint point : kSweptPoints) {
        for (int k = 1; k <= calls[point]; ++k) {
            SCOPED_TRACE(fmt::format("{} #{}", point_name(point), k));
            platform::clear_faults();
            auto tx = run_until_rollback();
            ASSERT_TRUE(tx.has_value());
            // Armed only now, at the point where the counting run cleared its counters, so the
            // fault hits the rollback and not the steps before it.
            platform::arm_fault(point, k);
            auto rolled = rollback_transaction(*tx);
            platform::clear_faults();
            ASSERT_FALSE(rolled.ok());
            std::string last = last_journal_line(tx->transaction_dir);
            if (rolled.error().find("写入恢复日志") != std::string::npos) {
                // The record itself could not be written: the message still says so.
                EXPECT_EQ(last.find("recovery_required"), std::string::npos);
            } else {
                // The opening quote after the bracket shows that the list has at least one entry;
                // a complete rollback writes "errors":[] instead.
                EXPECT_EQ(last.rfind(R"({"errors":[")", 0), 0u) << last;
                EXPECT_NE(last.find(R"("state":"recovery_required"})"), std::string::npos) << last;
                // Every listed failure is in the message, joined by "; ".
                EXPECT_NE(last.find(rolled.error().substr(0, rolled.error().find("; "))), std::string::npos);
            }
            // Set before finishing, because the root may be half restored and the marker must go
            // on blocking other tasks.
            tx->keep_marker = true;
            fs::path dir = tx->transaction_dir;
            auto finished = finish_transaction(std::move(*tx), "更新失败且回退未完成: " + rolled.error());
            EXPECT_EQ(finished.error(), "更新失败且回退未完成: " + rolled.error() + "。恢复资料在 " + path_to_utf8(dir));
            {
                // The marker stays; the next task on this root is refused until someone repairs it.
                auto next = begin_transaction(root_);
                // Beginning is still allowed with a marker in the root. The refusal comes from the
                // separate marker check, which a flow must therefore call itself.
                ASSERT_TRUE(next.ok()) << next.error();
                EXPECT_EQ(check_recovery_marker(next->install_root).error(),
                          "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 " + path_to_utf8(dir));
            }
            reset_root();  // the repair by hand, for the next round
        }
    }
}

}  // namespace
}  // namespace vorpa::transaction
