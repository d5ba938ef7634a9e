#include "transaction/operation_step.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/path_text.h"
#include "platform/file_attributes.h"
#include "platform/path_checks.h"
#include "platform/path_functions.h"
#include "transaction/create_directory_step.h"
#include "transaction/delete_file_step.h"
#include "transaction/path_safety.h"
#include "transaction/write_file_step.h"

namespace vorpa::transaction {

namespace fs = std::filesystem;
using platform::io_error_context;

bool exists_following(const fs::path& path) {
    auto type = platform::entry_type_following(path);
    return type && *type != platform::EntryType::Missing;
}

bool is_directory_following(const fs::path& path) {
    auto type = platform::entry_type_following(path);
    return type && *type == platform::EntryType::Directory;
}

bool is_own_staged_file(const InstallTransaction& transaction, const fs::path& staged) {
    if (staged.parent_path() != transaction.transaction_dir / path_from_utf8(kStageDirName)) return false;
    auto type = platform::entry_type(staged);
    return type && *type == platform::EntryType::File;
}

platform::OsResult<void> flush_existing(const fs::path& path) {
    auto file = platform::File::open(path, {.access = platform::kAccessWrite, .share = platform::kShareAll});
    if (!file) return fail(file.error());
    if (auto f = file->flush(); !f) return f;
    return file->close();
}

Result<fs::path> OperationStep::target() const {
    return resolve_target(transaction_.install_root, operation().relative);
}

Status OperationStep::prepare() {
    VORPA_ASSIGN_OR_RETURN(JournalRecord record, take_backup());
    return append_journal(transaction_, record);
}

Result<JournalRecord> OperationStep::take_backup(bool flush, bool by_move) {
    UpdateOperation& operation = transaction_.operations[index_];
    VORPA_ASSIGN_OR_RETURN(fs::path target, resolve_target(transaction_.install_root, operation.relative));
    operation.backup_by_move = false;
    if (!operation.is_directory && exists_following(target)) {
        auto type = platform::entry_type_following(target);
        if (!type || *type != platform::EntryType::File)
            return fail(fmt::format("目标不是普通文件: {}", path_to_utf8(target)));
        fs::path backup = transaction_.transaction_dir / path_from_utf8(kBackupDirName) /
                          path_from_utf8(fmt::format("{}.data", index_));
        // The old file is moved away only where the new one moves in: a copied write keeps
        // writing over the target in place, and a deletion deletes it. A read-only file is
        // copied now, as it always was: the write over it fails where it failed before.
        if (by_move && operation.staged && !operation.is_directory && is_own_staged_file(transaction_, *operation.staged)) {
            auto attributes = platform::file_attributes(target, false);
            operation.backup_by_move = attributes && (*attributes & platform::kFileAttributeReadOnly) == 0;
        }
        if (!operation.backup_by_move) {
            if (auto copied = platform::copy_file_replacing(target, backup); !copied)
                return fail(io_error_context("保存旧文件", copied.error()));
            if (flush)
                if (auto flushed = flush_existing(backup); !flushed)
                    return fail(io_error_context("保存回退副本", flushed.error()));
        }
        operation.backup = std::move(backup);
    }
    JournalRecord record(JournalState::Prepared);
    record.set("action", std::string(word()))
        .set("backup", operation.backup ? JournalRecord::Value(path_to_utf8(*operation.backup)) : JournalRecord::Value(nullptr))
        .set("index", static_cast<std::uint64_t>(index_))
        .set("relative", operation.relative);
    return record;
}

Status OperationStep::journaled(const std::function<Status(const fs::path& target)>& change) {
    VORPA_ASSIGN_OR_RETURN(fs::path target, this->target());
    if (transaction_.records_batched) return change(target);  // the batch journals both records
    VORPA_TRY(append_journal(transaction_, JournalRecord(JournalState::Starting).set("index", std::uint64_t{index_})));
    VORPA_TRY(change(target));
    return append_journal(transaction_, JournalRecord(JournalState::Applied).set("index", std::uint64_t{index_}));
}

bool OperationStep::was_applied() const {
    return std::find(transaction_.applied.begin(), transaction_.applied.end(), index_) != transaction_.applied.end();
}

Result<bool> OperationStep::move_target_to_backup(const fs::path& target) {
    UpdateOperation& operation = transaction_.operations[index_];
    if (!operation.backup_by_move || !operation.backup) return false;
    operation.backup_by_move = false;
    // The "starting" record that names this backup is on disk (apply_file_steps or journaled
    // wrote it before calling the change), so a kill from here on leaves the old file at the
    // target or at its backup name, never nowhere.
    auto moved = platform::move_writable_file(target, *operation.backup);
    if (moved && *moved) {
        transaction_.applied.push_back(index_);
        return true;
    }
    // Not moved: a file that cannot be written now (the copy and the write over it then fail, or
    // not, as they always did), or a rename that cannot be done here but a copy can.
    if (!moved) {
        const platform::OsError& error = moved.error();
        if (!error.cross_volume() && !error.sharing_violation() && !error.already_exists())
            return fail(io_error_context("保存旧文件", error));
    }
    if (auto copied = platform::copy_file_replacing(target, *operation.backup); !copied)
        return fail(io_error_context("保存旧文件", copied.error()));
    if (auto flushed = flush_existing(*operation.backup); !flushed)
        return fail(io_error_context("保存回退副本", flushed.error()));
    return false;
}

void OperationStep::restore_backup(const fs::path& target, std::vector<std::string>& errors) const {
    const std::string& relative = operation().relative;
    if (auto copied = platform::copy_file_replacing(*operation().backup, target); !copied) {
        errors.push_back(fmt::format("{}: {}", relative, io_error_context("恢复旧文件", copied.error())));
    } else if (auto flushed = flush_existing(target); !flushed) {
        errors.push_back(fmt::format("{}: {}", relative, io_error_context("保存恢复文件", flushed.error())));
    }
}

std::unique_ptr<OperationStep> operation_step(InstallTransaction& transaction, std::size_t index) {
    switch (operation_kind(transaction.operations[index])) {
        case OperationKind::Directory: return std::make_unique<CreateDirectoryStep>(transaction, index);
        case OperationKind::Write: return std::make_unique<WriteFileStep>(transaction, index);
        case OperationKind::Delete: return std::make_unique<DeleteFileStep>(transaction, index);
    }
    return nullptr;
}

}  // namespace vorpa::transaction
