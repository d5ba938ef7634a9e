/*
 * Runs a plan inside an install transaction and turns every failure after the first possible
 * change into an undo. run_plan opens the transaction, runs the checks, lets the plan fill in its
 * file operations and hands over to apply_and_commit, then finishes the transaction with either no
 * failure or its message. apply_and_commit goes in a fixed order: prepare, recovery marker, files,
 * registration, committed record, marker removal. The marker therefore stands on disk for as long
 * as the directory may be half changed.
 */
#include "deploy/apply_and_commit.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "deploy/registration_steps.h"
#include "transaction/recovery_marker_step.h"

namespace vorpa::deploy {

using transaction::InstallTransaction;
using transaction::JournalRecord;
using transaction::JournalState;
using transaction::RecoveryMarkerStep;
using transaction::StepList;

namespace {

// The failure that finish_transaction takes: the message of a failed outcome, none for success.
std::optional<std::string> failure_of(const Status& outcome) {
    if (outcome) return std::nullopt;
    return outcome.error();
}

// The undo of a plan that failed with `failure` after its marker was written. registration: the
// registration steps once they had begun (their snapshot may not be saved yet).
Status undo_plan(InstallTransaction& transaction, StepList& files, const std::string& failure,
                 StepList* registration, const RegistrationSnapshot* snapshot, RecoveryMarkerStep& marker) {
    std::string message;
    // An empty list means that every file step was undone; otherwise its texts go into the message
    // and the marker is kept for a later recovery.
    if (std::vector<std::string> left = files.undo(); left.empty()) {
        message = fmt::format("更新失败，已回退所有已修改文件: {}", failure);
    } else {
        transaction.keep_marker = true;
        message = fmt::format("更新失败且回退未完成: {}; {}", failure, transaction::join_texts(left, "; "));
    }
    if (registration) {
        // The snapshot is dereferenced only here, so a plan that supplies registration steps must
        // also set its snapshot.
        if (auto restored = undo_registration(*registration, *snapshot); !restored) {
            // The marker stays: the registration is in an unknown state and needs a person.
            (void)transaction::append_journal(
                transaction,
                JournalRecord(JournalState::RegistrationRecoveryRequired).set("error", restored.error()));
            return fail(fmt::format("{}。{}", message, restored.error()));
        }
    }
    return marker.remove(fail(std::move(message)));
}

}  // namespace

Status apply_and_commit(InstallTransaction& transaction, Plan& plan) {
    // A failure here or while writing the marker returns directly, without undo, because no file
    // step has been applied yet.
    VORPA_TRY(transaction::prepare_operations(transaction));
    RecoveryMarkerStep marker(transaction.install_root, transaction.transaction_dir, transaction.keep_marker);
    VORPA_TRY(transaction::apply_step(marker));

    StepList files = transaction::file_steps(transaction);
    std::optional<StepList> registration;
    // registration is captured by reference and looked at when undo runs: a file failure finds it
    // empty and leaves the registration alone, a later failure finds it set.
    auto undo = [&](const std::string& failure) {
        return undo_plan(transaction, files, failure, registration ? &*registration : nullptr, plan.snapshot, marker);
    };
    if (auto applied = transaction::apply_file_steps(transaction, files); !applied) return undo(applied.error());
    Status done;
    if (plan.registration) {
        // Assigned before the snapshot is saved, so that even a failed save takes the undo path
        // with the registration included.
        registration = plan.registration();
        done = write_registration_snapshot(*plan.snapshot, transaction.transaction_dir);
        if (done) done = registration->prepare();
        if (done) done = registration->apply();
    }
    // The committed record comes last; if it cannot be written, the files and the registration are
    // undone although all their steps succeeded.
    if (done) done = transaction::append_journal(transaction, JournalRecord(JournalState::Committed));
    if (!done) return undo(done.error());
    return marker.remove(Status());
}

Result<std::filesystem::path> run_plan(const std::filesystem::path& root, Plan& plan) {
    VORPA_ASSIGN_OR_RETURN(InstallTransaction transaction, transaction::begin_transaction(root));
    std::optional<std::string> failure;
    Status checked = transaction::check_recovery_marker(transaction.install_root);
    // The plan's own check is optional and runs only once no earlier recovery marker stands in the
    // way.
    if (checked && plan.check) checked = plan.check(transaction);
    if (!checked) {
        // plan_files will not run now, so the plan gets its chance to release what it was holding
        // for it.
        if (plan.on_stop_before_planning) plan.on_stop_before_planning();
        failure = checked.error();
    } else if (auto planned = plan.plan_files(transaction); !planned) {
        failure = planned.error();
    } else {
        failure = failure_of(apply_and_commit(transaction, plan));
    }
    // Success and failure both end here; a stopped check, a failed planning and a failed apply
    // differ only in the message passed on.
    return transaction::finish_transaction(std::move(transaction), std::move(failure));
}

}  // namespace vorpa::deploy
