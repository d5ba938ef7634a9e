#pragma once
// The recovery marker .vorpa-setup-in-progress of an install root (write_recovery_marker): it
// names the transaction directory while the root is changing, and refuses every later task
// until it is gone. Its undo is its removal, which a plan runs last: after a commit, or after an
// undo that put everything back. It stays when the transaction's keep flag is set (a rollback
// that did not complete, a registration that could not be restored).
#include <filesystem>

#include "transaction/step.h"

namespace vorpa::transaction {

class RecoveryMarkerStep : public Step {
public:
    // keep: read when the marker is to be removed.
    RecoveryMarkerStep(std::filesystem::path root, std::filesystem::path transaction_dir, const bool& keep)
        : root_(std::move(root)), transaction_dir_(std::move(transaction_dir)), keep_(keep) {}

    std::string_view word() const override { return "recovery_marker"; }
    Status apply() override;
    // Deletes the marker unless kept: "安装恢复标记仍保留: {system error}" when it cannot.
    void undo(std::vector<std::string>& errors) override;

    // The removal at the end of a plan, passing on `outcome`. When the deletion fails the result is
    // the undo's message; an earlier failure message it replaces is written to install.log first,
    // so that its cause stays on record.
    Status remove(Status outcome);

private:
    std::filesystem::path root_;
    std::filesystem::path transaction_dir_;
    const bool& keep_;
};

}  // namespace vorpa::transaction
