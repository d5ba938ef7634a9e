#pragma once
// The install transaction: the only way program files in an install directory change.
// Under an exclusive lock file in the install root it backs up what it replaces, writes a
// recovery marker, applies the planned operations one by one and can roll them back; the
// transaction directory (in vorpa-updater under the temporary directory) keeps the staged
// data, the backups and a JSON-lines journal for people who repair an interrupted install.
//
// Calling order: begin_transaction -> check_recovery_marker -> the flow's own checks ->
// stage_package or deletions added by the flow -> prepare_operations -> write_recovery_marker
// -> apply_operation for each index in order -> (registration) -> append_journal(committed)
// -> removal of the marker -> finish_transaction. A failure up to and including
// write_recovery_marker goes straight to finish_transaction with the message; a failure of
// apply_operation or later goes through rollback_transaction first.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/product.h"
#include "core/result.h"
#include "platform/file.h"
#include "transaction/journal.h"
#include "transaction/path_safety.h"
#include "transaction/step_list.h"

namespace vorpa::transaction {

namespace fs = std::filesystem;

inline constexpr std::string_view kTransactionBaseName = "vorpa-updater";
inline constexpr std::string_view kJournalName = "journal.jsonl";
inline constexpr std::string_view kStageDirName = "stage";
inline constexpr std::string_view kBackupDirName = "backup";
inline constexpr std::uint64_t RECOVERY_MARKER_MAX_BYTES = 4096;
inline constexpr std::size_t COPY_BUFFER_SIZE = 8192;

// One planned change.
struct UpdateOperation {
    std::string relative;             // validated relative path, "/"-separated
    std::optional<fs::path> staged;   // the new content (a write)
    std::optional<fs::path> backup;   // the copy of the replaced or deleted file, set by prepare_operations
    bool is_directory = false;        // creates a directory
    // Set by prepare_operations where the backup is taken when the operation starts, by moving
    // the target itself to `backup` (same volume, not read-only) instead of copying it before.
    bool backup_by_move = false;
};

enum class OperationKind { Directory, Write, Delete };
OperationKind operation_kind(const UpdateOperation& operation);
// "directory", "write", "delete"
std::string_view operation_kind_word(OperationKind kind);

// One open transaction. Moved, never copied; dropping it unfinished closes both handles and
// removes nothing.
struct InstallTransaction {
    fs::path install_root;     // canonical absolute root
    fs::path transaction_dir;  // as built from the temporary directory (not canonicalised)
    std::vector<UpdateOperation> operations;
    std::vector<std::size_t> applied;   // operations that changed a file, in that order
    std::vector<fs::path> created_dirs; // full paths under the root, in creation order
    platform::File lock_file;
    platform::File journal;
    bool keep_marker = false;  // set by the flow when a rollback did not complete; never read here
    // Set while apply_file_steps journals the "starting" and "applied" records of a batch of
    // operations itself: the steps then leave them out.
    bool records_batched = false;
};

// Operations journalled together by apply_file_steps: their "starting" records made durable by
// one flush before the first of them changes anything, their "applied" records by one after.
inline constexpr std::size_t kOperationBatchSize = 512;

// Opens a transaction on an existing directory. Once it holds the root's lock it removes the
// marker's temporary files that killed processes left there (is_abandoned_marker_file). On
// failure nothing else in the root changed and the lock is not held (a transaction directory
// already created stays behind).
Result<InstallTransaction> begin_transaction(const fs::path& install_root);

// Takes the lock file .vorpa-updater-transaction.lock of a directory: open without sharing,
// created when missing, refused as a link or with a second hard link. Busy:
// "此安装目录正在更新，已停止重复更新；请等待当前更新结束。"
Result<platform::File> acquire_transaction_lock(const fs::path& root);

// Fails while the root holds a recovery marker:
// "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 {}" with the marker's text. Changes nothing.
Status check_recovery_marker(const fs::path& root);

// Whether an entry of a root (its name and its type read without following a link) is the
// marker's temporary file that a process killed before moving its marker into place left
// behind: a plain file ".vorpa-setup-in-progress-{pid}-{nanoseconds}" whose process no longer
// runs. Nothing in the root had changed when it was written, so the checks take it for absent;
// only a transaction, under its lock, removes it.
bool is_abandoned_marker_file(std::string_view name, platform::EntryType type);

// Takes the backups and journals the plan; on failure the root is unchanged. Where the
// transaction directory lies on the root's volume, a file that a staged file replaces (and
// that is not read-only) is not copied here: its operation moves it to its backup name once its
// "starting" record is on disk, right before the staged file moves in (it is the same file, so
// nothing is copied or flushed, and the old bytes are at one of the two names at every moment).
// A file that cannot be moved then (in use, read-only by now) is copied and flushed at that
// moment instead.
Status prepare_operations(InstallTransaction& transaction);

// Creates .vorpa-setup-in-progress in the root (never overwriting) holding the transaction
// directory and "\n", flushed to disk: written under a temporary name beside it
// (".vorpa-setup-in-progress-{pid}-{ns}") and moved into place, so that it exists complete or
// not at all. A failure removes the temporary file; a kill may leave it, never the marker.
Status write_recovery_marker(const fs::path& root, const fs::path& transaction_dir);

// Carries out operation `index`, journalled "starting" before and "applied" after.
Status apply_operation(InstallTransaction& transaction, std::size_t index);

// Applies a list made by file_steps, in batches of kOperationBatchSize operations: the batch's
// "starting" records are written and flushed together before any of its targets changes (a
// target never changes before the record that lets a rollback undo it is on disk), then its
// operations are applied in order, then the "applied" records of those that were applied are
// written and flushed together, also when one of them failed. The first failure stops.
Status apply_file_steps(InstallTransaction& transaction, StepList& steps);

// Creates the missing directories above a target, top down, each recorded in created_dirs.
Status create_missing_parents(InstallTransaction& transaction, const fs::path& target);

// The file steps of the plan as one list: first the step that undoes the created directories,
// then one step per operation in index order (write_file_step.h, delete_file_step.h,
// create_directory_step.h). Its undo is rollback_transaction's.
StepList file_steps(InstallTransaction& transaction);

// Undoes what was applied (files last first, then created directories last first) and
// journals "rolled_back" or "recovery_required". A message lists what was not undone.
Status rollback_transaction(InstallTransaction& transaction);

// Appends one record to the transaction's journal and flushes it ("写入恢复日志").
Status append_journal(InstallTransaction& transaction, const JournalRecord& record);
// Appends records in one write and makes them durable with one flush; none is a no-op.
Status append_journal(InstallTransaction& transaction, const std::vector<JournalRecord>& records);

// Consumes the transaction. Without a failure: removes stage and returns transaction_dir.
// With one: the message "{failure}。恢复资料在 {transaction_dir}", removing nothing.
// Then closes the lock file and, after it, the journal.
Result<fs::path> finish_transaction(InstallTransaction transaction, std::optional<std::string> failure);

// Appends {"error","install_root","state"} to a journal reopened for appending after the
// transaction was finished, and flushes it ("保存恢复日志").
Status append_state_record(platform::File& journal, const fs::path& install_root, JournalState state,
                           std::string_view error);

}  // namespace vorpa::transaction
