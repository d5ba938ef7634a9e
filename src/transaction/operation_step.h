#pragma once
// What the three kinds of file step of a transaction share: the operation they carry out (by
// its index in the transaction's plan), its target, the backup (copied in prepare, or, for a
// file replaced by a staged one, the old file itself moved to its backup name when the
// operation starts) and the "prepared" journal record, and putting a backup back. The step
// kinds themselves: write_file_step.h, delete_file_step.h, create_directory_step.h; the
// directories created on the way to a target are undone by created_directories_step.h.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/os_error.h"
#include "transaction/install_transaction.h"
#include "transaction/step.h"

namespace vorpa::transaction {

class OperationStep : public Step {
public:
    OperationStep(InstallTransaction& transaction, std::size_t index) : transaction_(transaction), index_(index) {}

    // Backs up an existing target (not for a directory) into backup/{index}.data, flushed, and
    // journals the "prepared" record with the step's word as its action.
    Status prepare() override;
    // prepare without the journal: takes the backup (flushed unless the caller flushes it
    // later, before the record is written) and returns the "prepared" record. by_move (for a
    // backup directory on the root's volume): a target that is no read-only file, and that the
    // operation replaces by moving a staged file there, is left in place, to be moved to its
    // backup name when the operation starts (backup_by_move).
    Result<JournalRecord> take_backup(bool flush = true, bool by_move = false);

protected:
    const UpdateOperation& operation() const { return transaction_.operations[index_]; }
    Result<std::filesystem::path> target() const;
    // Journals "starting", runs the change, journals "applied" (apply_file_steps journals both
    // for a whole batch instead).
    Status journaled(const std::function<Status(const std::filesystem::path& target)>& change);
    bool was_applied() const;
    // Takes a backup that prepare left to this moment (backup_by_move): moves the target to
    // its backup name, which changes the target, so the operation is recorded as applied
    // (true). Where the move cannot be done (the target in use or read-only by now, another
    // volume), the target is copied there and flushed instead and stays as it is (false), and
    // the operation goes on as with a backup taken in prepare. Without such a backup: false.
    Result<bool> move_target_to_backup(const std::filesystem::path& target);
    // Copies the backup over the target, flushed; failures are listed with the relative path.
    void restore_backup(const std::filesystem::path& target, std::vector<std::string>& errors) const;

    InstallTransaction& transaction_;
    std::size_t index_;
};

// The step of operation `index`, by its kind.
std::unique_ptr<OperationStep> operation_step(InstallTransaction& transaction, std::size_t index);

// File helpers of the steps.
bool exists_following(const std::filesystem::path& path);
bool is_directory_following(const std::filesystem::path& path);
// A plain file in the transaction's own stage directory: moved into place rather than copied.
bool is_own_staged_file(const InstallTransaction& transaction, const std::filesystem::path& staged);
// Opens a file that a copy just wrote again for writing, without creating or truncating it,
// and flushes it.
platform::OsResult<void> flush_existing(const std::filesystem::path& path);

}  // namespace vorpa::transaction
