/*
 * Applies a transaction's operations by index and undoes them on failure, reporting an absent text
 * for success and a message otherwise. apply_and_commit writes the recovery marker before the
 * first operation and sends each later failure through undo_failed_deployment. Both end in
 * remove_recovery_marker, which decides whether the marker may go and which message the caller
 * sees.
 */
#include "deploy/deployment_undo.h"

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/install_log.h"
#include "platform/os_error.h"

namespace vorpa::deploy {

using transaction::InstallTransaction;
using transaction::JournalRecord;
using transaction::JournalState;

std::optional<std::string> apply_and_commit(InstallTransaction& transaction, RegistrationSnapshot* registration,
                                            const std::function<Status()>& change_registration) {
    // Failures before the marker is written return as they are, because there is nothing to roll
    // back.
    if (auto prepared = transaction::prepare_operations(transaction); !prepared) return prepared.error();
    if (auto marked = transaction::write_recovery_marker(transaction.install_root, transaction.transaction_dir); !marked)
        return marked.error();
    for (std::size_t i = 0; i < transaction.operations.size(); ++i) {
        if (auto applied = transaction::apply_operation(transaction, i); !applied)
            return undo_failed_deployment(transaction, applied.error(), nullptr);
    }
    Status done;
    // With a null registration, change_registration is never called, so it may be empty in that
    // case.
    if (registration) {
        done = write_registration_snapshot(*registration, transaction.transaction_dir);
        if (done) done = change_registration();
    }
    if (done) done = transaction::append_journal(transaction, JournalRecord(JournalState::Committed));
    // Passes the registration even if only saving its snapshot failed; restoring it then puts back
    // the state that was read earlier.
    if (!done) return undo_failed_deployment(transaction, done.error(), registration);
    return remove_recovery_marker(transaction, std::nullopt);
}

std::string undo_failed_deployment(InstallTransaction& transaction, const std::string& failure,
                                   const RegistrationSnapshot* registration) {
    std::string message;
    // The files are rolled back first, and the registration is attempted afterwards even if that
    // did not succeed fully.
    if (auto rolled_back = transaction::rollback_transaction(transaction); rolled_back) {
        message = fmt::format("更新失败，已回退所有已修改文件: {}", failure);
    } else {
        transaction.keep_marker = true;
        message = fmt::format("更新失败且回退未完成: {}; {}", failure, rolled_back.error());
    }
    if (registration) {
        if (auto restored = restore_registration(*registration); !restored) {
            // The marker stays: the registration is in an unknown state and needs a person.
            (void)transaction::append_journal(
                transaction,
                JournalRecord(JournalState::RegistrationRecoveryRequired).set("error", restored.error()));
            return fmt::format("{}。{}", message, restored.error());
        }
    }
    // A failure passed in always yields a text, either itself or the marker's error, so the empty
    // fallback is not reached from here.
    return remove_recovery_marker(transaction, std::move(message)).value_or(std::string());
}

// The failure passes through unchanged when the marker is kept or deleted. With no failure and a
// deleted marker the result is absent, which means success.
std::optional<std::string> remove_recovery_marker(const InstallTransaction& transaction,
                                                  std::optional<std::string> failure) {
    if (transaction.keep_marker) return failure;
    auto deleted = platform::delete_file(transaction.install_root / vorpa::kRecoveryMarkerName);
    if (deleted) return failure;
    // The marker's error replaces the earlier failure in the result, so that one is logged first
    // and not lost.
    if (failure) platform::append_install_log(*failure);
    return platform::io_error_context("安装恢复标记仍保留", deleted.error());
}

}  // namespace vorpa::deploy
