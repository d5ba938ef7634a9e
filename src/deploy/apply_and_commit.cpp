#include "deploy/apply_and_commit.h"

#include <fmt/format.h>

#include "platform/file.h"
#include "platform/install_log.h"
#include "platform/os_error.h"

namespace vorpa::deploy {

using transaction::InstallTransaction;
using transaction::JournalRecord;
using transaction::JournalState;

Status apply_and_commit(InstallTransaction& transaction, RegistrationSnapshot* registration,
                        const std::function<Status()>& change_registration) {
    VORPA_TRY(transaction::prepare_operations(transaction));
    VORPA_TRY(transaction::write_recovery_marker(transaction.install_root, transaction.transaction_dir));
    for (std::size_t i = 0; i < transaction.operations.size(); ++i) {
        if (auto applied = transaction::apply_operation(transaction, i); !applied)
            return fail(undo_failed_deployment(transaction, applied.error(), nullptr));
    }
    Status done;
    if (registration) {
        done = write_registration_snapshot(*registration, transaction.transaction_dir);
        if (done) done = change_registration();
    }
    if (done) done = transaction::append_journal(transaction, JournalRecord(JournalState::Committed));
    if (!done) return fail(undo_failed_deployment(transaction, done.error(), registration));
    return remove_recovery_marker(transaction, Status());
}

std::string undo_failed_deployment(InstallTransaction& transaction, const std::string& failure,
                                   RegistrationSnapshot* registration) {
    std::string message;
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
    Status outcome = remove_recovery_marker(transaction, fail(std::move(message)));
    return outcome ? std::string() : std::move(outcome).error();
}

Status remove_recovery_marker(const InstallTransaction& transaction, Status outcome) {
    if (transaction.keep_marker) return outcome;
    auto deleted = platform::delete_file(transaction.install_root / vorpa::kRecoveryMarkerName);
    if (deleted) return outcome;
    if (!outcome) platform::append_install_log(outcome.error());
    return fail(platform::io_error_context("安装恢复标记仍保留", deleted.error()));
}

}  // namespace vorpa::deploy
