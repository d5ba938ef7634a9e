/*
 * Writes the marker through write_recovery_marker and deletes it through undo; remove calls that
 * same undo and turns its list of texts into the one Status that a plan returns.
 */
#include "transaction/recovery_marker_step.h"
#include "core/path_text.h"

#include "core/product.h"
#include "platform/install_log.h"
#include "platform/os_error.h"
#include "platform/file.h"
#include "transaction/install_transaction.h"

namespace vorpa::transaction {

Status RecoveryMarkerStep::apply() { return write_recovery_marker(root_, transaction_dir_); }

void RecoveryMarkerStep::undo(std::vector<std::string>& errors) {
    if (keep_) return;
    if (auto deleted = platform::delete_file(root_ / path_from_utf8(kRecoveryMarkerName)); !deleted)
        errors.push_back(platform::io_error_context("安装恢复标记仍保留", deleted.error()));
}

Status RecoveryMarkerStep::remove(Status outcome) {
    std::vector<std::string> errors;
    undo(errors);
    if (errors.empty()) return outcome;
    if (!outcome) platform::append_install_log(outcome.error());
    // Only one file is deleted, so undo adds at most one text and front() drops nothing.
    return fail(std::move(errors.front()));
}

}  // namespace vorpa::transaction
