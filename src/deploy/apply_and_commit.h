#pragma once
// The apply-and-commit run shared by deployment and uninstall, and its failure path once the
// first file of a transaction may have changed: roll the files back, put the registration back
// when it was being changed, and take the recovery marker away only when both were undone
// completely.
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

#include "deploy/registration_state.h"
#include "transaction/install_transaction.h"

namespace vorpa::deploy {

// From prepare_operations to the "committed" record and the removal of the recovery marker:
// prepares the planned operations, writes the marker, applies every operation, then (with a
// registration snapshot) saves the snapshot into the transaction directory and runs
// change_registration, and records the commit. A failure after the marker is undone, the
// registration restored from the snapshot when one was given. Fails with the message to finish the
// transaction with; succeeds when everything (the marker's removal included) succeeded.
Status apply_and_commit(transaction::InstallTransaction& transaction,
                                            RegistrationSnapshot* registration,
                                            const std::function<Status()>& change_registration);

// The failure that finish_transaction takes: the message of a failed outcome, none for success.
inline std::optional<std::string> failure_of(const Status& outcome) {
    if (outcome) return std::nullopt;
    return outcome.error();
}

// Undoes a transaction that failed with `failure` after its recovery marker was written.
// registration: the snapshot when the registration had started changing, else none.
// Returns the message to finish the transaction with ("更新失败，已回退所有已修改文件: {}",
// "更新失败且回退未完成: {}; {}", or either followed by "。{restore message}"), the marker
// removed as far as the undo allows.
std::string undo_failed_deployment(transaction::InstallTransaction& transaction, const std::string& failure,
                                   RegistrationSnapshot* registration);

// Deletes the recovery marker of the transaction's root unless keep_marker is set, and passes on
// `outcome`. When the deletion fails the result is "安装恢复标记仍保留: {system error}"; an earlier
// failure message it replaces is written to install.log first, so that its cause stays on record.
Status remove_recovery_marker(const transaction::InstallTransaction& transaction, Status outcome);

}  // namespace vorpa::deploy
