#include "transaction/install_transaction.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "core/path_text.h"

#include "core/unicode_case.h"
#include "platform/hard_links.h"
#include "platform/os_error.h"
#include "platform/path_checks.h"
#include "platform/path_functions.h"
#include "platform/threads.h"
#include "platform/unique_dir.h"
#include "transaction/created_directories_step.h"
#include "transaction/operation_step.h"
#include "transaction/path_safety.h"

namespace vorpa::transaction {
namespace {

using platform::io_error_context;

// The start of the name under which write_recovery_marker writes the marker before moving it
// into place; unique_name completes it.
std::string marker_temporary_prefix() { return fmt::format("{}-", kRecoveryMarkerName); }

// Each ancestor of a path, the path itself first, up to the file-system root.
Status reject_reparse_points_upwards(const fs::path& path) {
    for (fs::path p = path;; p = p.parent_path()) {
        VORPA_TRY(reject_reparse_point(p));
        if (!p.has_relative_path() || p.parent_path() == p) return {};
    }
}

// The entry a path names itself: without trailing separators or "." components, which would
// make a query of the name follow a link there.
fs::path last_named_entry(fs::path path) {
    while (path.has_relative_path() && (!path.has_filename() || path.filename() == ".")) path = path.parent_path();
    return path;
}

// vorpa-updater in the temporary directory, built from the temporary directory's resolved form
// (which may not exist yet): links on the way to it are the system's, links from it on are refused.
Result<fs::path> transaction_base_dir() {
    const fs::path temp = platform::temp_directory();
    if (auto resolved = platform::canonicalize_allow_missing(temp))
        return *resolved / path_from_utf8(kTransactionBaseName);
    auto canonical = platform::canonical_path(temp);
    if (!canonical) return fail(io_error_context("创建事务目录", canonical.error()));
    return *canonical / path_from_utf8(kTransactionBaseName);
}

// Whether two existing directories lie on one volume, where a file moves from one to the other
// by a rename. Unknown counts as no.
bool same_volume(const fs::path& a, const fs::path& b) {
    auto volume = [](const fs::path& dir) -> std::optional<std::uint64_t> {
        auto file = platform::File::open(dir, {.access = platform::kAccessRead, .directory = true});
        if (!file) return std::nullopt;
        auto info = file->info();
        if (!info) return std::nullopt;
        return info->volume_id;
    };
    auto first = volume(a);
    return first && first == volume(b);
}

}  // namespace

OperationKind operation_kind(const UpdateOperation& operation) {
    if (operation.is_directory) return OperationKind::Directory;
    return operation.staged ? OperationKind::Write : OperationKind::Delete;
}

std::string_view operation_kind_word(OperationKind kind) {
    switch (kind) {
        case OperationKind::Directory: return "directory";
        case OperationKind::Write: return "write";
        case OperationKind::Delete: return "delete";
    }
    return "";
}

Result<platform::File> acquire_transaction_lock(const fs::path& root) {
    fs::path path = root / path_from_utf8(kTransactionLockName);
    VORPA_TRY(reject_reparse_point(path));
    auto lock = platform::File::open(path, {.access = platform::kAccessRead | platform::kAccessWrite,
                                            .share = platform::kShareNone,
                                            .disposition = platform::Disposition::OpenAlways,
                                            .follow_links = true});
    if (!lock) {
        if (lock.error().sharing_violation()) return fail("此安装目录正在更新，已停止重复更新；请等待当前更新结束。");
        return fail(io_error_context("无法取得安装目录更新锁", lock.error()));
    }
    VORPA_TRY(platform::ensure_single_hard_link(*lock, path));
    return std::move(*lock);
}

Result<InstallTransaction> begin_transaction(const fs::path& install_root) {
    if (!install_root.is_absolute()) return fail("安装目录必须是绝对路径");
    // The root the installer owns must not be a link. The way to it may pass through links
    // of the system's own (a profile or temporary directory reached through one): it is
    // resolved once here, and from the resolved root down every link is refused.
    VORPA_TRY(reject_reparse_point(last_named_entry(install_root)));
    auto canonical = platform::canonical_path(install_root);
    if (!canonical) return fail(io_error_context("定位安装目录", canonical.error()));
    if (!is_directory_following(*canonical)) return fail("安装目录不是文件夹");

    // The journal is UTF-8 text: a path that cannot be written as such is refused up front.
    VORPA_ASSIGN_OR_RETURN(fs::path base, transaction_base_dir());
    for (const fs::path* path : {&*canonical, &base}) {
        if (!is_valid_utf8(path_to_utf8(*path)))
            return fail(fmt::format("路径不是有效的Unicode文本，无法写入恢复日志: {}",
                                    utf8_lossy(path_to_utf8(*path))));
    }

    VORPA_ASSIGN_OR_RETURN(platform::File lock, acquire_transaction_lock(*canonical));
    // The marker's temporary files of killed processes are clutter nobody else will remove; with
    // the lock held no other transaction of this root is writing one now.
    for (const fs::path& left :
         platform::left_by_ended_processes(*canonical, marker_temporary_prefix(), platform::EntryType::File))
        (void)platform::delete_file(left);

    auto name = platform::unique_name("transaction-");
    if (!name) return fail("创建事务时间: " + name.error());

    VORPA_TRY(reject_reparse_points_upwards(base));
    if (auto made = platform::create_directories(base); !made) return fail(io_error_context("创建事务目录", made.error()));
    fs::path transaction_dir = base / path_from_utf8(*name);
    if (auto made = platform::create_directory(transaction_dir); !made)
        return fail(io_error_context("创建唯一事务目录", made.error()));
    if (auto made = platform::create_directory(transaction_dir / path_from_utf8(kStageDirName)); !made)
        return fail(io_error_context("创建解压目录", made.error()));
    if (auto made = platform::create_directory(transaction_dir / path_from_utf8(kBackupDirName)); !made)
        return fail(io_error_context("创建回退目录", made.error()));
    auto journal = platform::File::open(transaction_dir / path_from_utf8(kJournalName),
                                        {.access = platform::kAccessWrite,
                                         .share = platform::kShareAll,
                                         .disposition = platform::Disposition::CreateNew});
    if (!journal) return fail(io_error_context("创建恢复日志", journal.error()));

    InstallTransaction transaction;
    transaction.install_root = std::move(*canonical);
    transaction.transaction_dir = std::move(transaction_dir);
    transaction.lock_file = std::move(lock);
    transaction.journal = std::move(*journal);
    VORPA_TRY(append_journal(transaction, JournalRecord(JournalState::Staging)
                                              .set("install_root", path_to_utf8(transaction.install_root))));
    return transaction;
}

bool is_abandoned_marker_file(std::string_view name, platform::EntryType type) {
    return type == platform::EntryType::File && platform::made_by_ended_process(name, marker_temporary_prefix());
}

Status check_recovery_marker(const fs::path& root) {
    fs::path path = root / path_from_utf8(kRecoveryMarkerName);
    auto type = platform::entry_type(path);
    if (!type) return fail(io_error_context("无法检查上次安装状态", type.error()));
    if (*type == platform::EntryType::Missing) return {};
    // Anything but a plain file (a directory, a link, a pipe that would block a read) is not ours.
    if (*type != platform::EntryType::File) return fail("安装恢复标记无效，请先检查安装目录");

    std::string text;
    auto file = platform::File::open(path, {.access = platform::kAccessRead, .share = platform::kShareAll});
    if (file) {
        auto info = file->info();
        if (info && info->size > RECOVERY_MARKER_MAX_BYTES) return fail("安装恢复标记无效，请先检查安装目录");
        auto content = file->read_all(RECOVERY_MARKER_MAX_BYTES);
        if (content && is_valid_utf8(*content)) text = std::move(*content);
    }
    return fail(fmt::format("发现上次安装或卸载未完成，请先按日志恢复。恢复资料 {}", trim_white_space(text)));
}

Status append_journal(InstallTransaction& transaction, const JournalRecord& record) {
    std::string line = record.line();
    if (auto w = transaction.journal.write_all(line); !w) return fail(io_error_context("写入恢复日志", w.error()));
    if (auto f = transaction.journal.flush(); !f) return fail(io_error_context("写入恢复日志", f.error()));
    return {};
}

Status append_journal(InstallTransaction& transaction, const std::vector<JournalRecord>& records) {
    if (records.empty()) return {};
    std::string lines;
    for (const JournalRecord& record : records) lines += record.line();
    if (auto w = transaction.journal.write_all(lines); !w) return fail(io_error_context("写入恢复日志", w.error()));
    if (auto f = transaction.journal.flush(); !f) return fail(io_error_context("写入恢复日志", f.error()));
    return {};
}

Status prepare_operations(InstallTransaction& transaction) {
    // Nothing in the root changes before the marker, so the backups and the "prepared" records
    // only have to be on disk before it: the backups are copied first, then flushed on several
    // threads at once, then the records are written and flushed together. On the root's volume
    // the files that staged files replace are moved to their backup names by their operations
    // instead (backup_by_move).
    const bool by_move =
        same_volume(transaction.install_root, transaction.transaction_dir / path_from_utf8(kBackupDirName));
    std::vector<JournalRecord> prepared;
    prepared.reserve(transaction.operations.size());
    for (std::size_t i = 0; i < transaction.operations.size(); ++i) {
        auto record = operation_step(transaction, i)->take_backup(false, by_move);
        if (!record) {
            (void)append_journal(transaction, prepared);
            return fail(record.error());
        }
        prepared.push_back(std::move(*record));
    }
    std::vector<std::size_t> backed_up;
    for (std::size_t i = 0; i < transaction.operations.size(); ++i)
        if (transaction.operations[i].backup && !transaction.operations[i].backup_by_move) backed_up.push_back(i);
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::size_t failed = backed_up.size();
    std::optional<platform::OsError> error;
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>({backed_up.size(), platform::hardware_threads(), 8}));
    platform::run_workers(std::max(workers, 1u), "vorpa-backup", [&](unsigned) {
        for (std::size_t at; (at = next.fetch_add(1)) < backed_up.size();) {
            auto flushed = flush_existing(*transaction.operations[backed_up[at]].backup);
            if (flushed) continue;
            std::lock_guard lock(mutex);
            if (at < failed) {
                failed = at;
                error = flushed.error();
            }
        }
    });
    if (error) {
        prepared.resize(backed_up[failed]);
        (void)append_journal(transaction, prepared);
        return fail(io_error_context("保存回退副本", *error));
    }
    VORPA_TRY(append_journal(transaction, prepared));
    return append_journal(transaction, JournalRecord(JournalState::Applying));
}

Status write_recovery_marker(const fs::path& root, const fs::path& transaction_dir) {
    // The marker appears complete or not at all: its text is written and flushed under a
    // temporary name beside it, then moved onto the marker's name without replacing. A kill or
    // a full disk half-way leaves at most that temporary file, never a marker that names nothing.
    auto name = platform::unique_name(marker_temporary_prefix());
    if (!name) return fail(fmt::format("创建安装恢复标记: {}", name.error()));
    const fs::path temporary = root / path_from_utf8(*name);
    auto file = platform::File::open(temporary, {.access = platform::kAccessWrite,
                                                 .share = platform::kShareAll,
                                                 .disposition = platform::Disposition::CreateNew});
    if (!file) return fail(io_error_context("创建安装恢复标记", file.error()));
    auto discard = [&](std::string message) {
        (void)file->close();
        (void)platform::delete_file(temporary);
        return fail(std::move(message));
    };
    if (auto w = file->write_all(path_to_utf8(transaction_dir) + "\n"); !w)
        return discard(io_error_context("保存安装恢复标记", w.error()));
    if (auto f = file->flush(); !f) return discard(io_error_context("保存安装恢复标记", f.error()));
    if (auto c = file->close(); !c) return discard(io_error_context("保存安装恢复标记", c.error()));
    // Never replaces: an existing marker (or anything else at its name) refuses this one.
    if (auto moved = platform::rename_no_replace(temporary, root / path_from_utf8(kRecoveryMarkerName)); !moved)
        return discard(io_error_context("创建安装恢复标记", moved.error()));
    return {};
}

Status create_missing_parents(InstallTransaction& transaction, const fs::path& target) {
    fs::path parent = target.parent_path();
    if (parent.empty() || parent == target) return fail("目标缺少父目录");
    std::vector<fs::path> missing;
    for (fs::path dir = parent; !exists_following(dir);) {
        if (!platform::path_lies_under(dir, transaction.install_root)) return fail("父目录超出安装边界");
        missing.push_back(dir);
        fs::path up = dir.parent_path();
        if (up.empty() || up == dir) return fail("缺少安装目录");
        dir = std::move(up);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        VORPA_TRY(resolve_target(transaction.install_root, it->lexically_relative(transaction.install_root)));
        if (auto made = platform::create_directory(*it); !made)
            return fail(io_error_context("创建安装子目录", made.error()));
        transaction.created_dirs.push_back(*it);
    }
    return {};
}

Status apply_operation(InstallTransaction& transaction, std::size_t index) {
    if (index >= transaction.operations.size()) return fail(fmt::format("更新操作序号无效: {}", index));
    return operation_step(transaction, index)->apply();
}

Status apply_file_steps(InstallTransaction& transaction, StepList& steps) {
    // The list is file_steps': the created directories first, then operation i as step i + 1.
    if (steps.size() == 0) return {};
    VORPA_TRY(steps.apply_one(0));
    const std::size_t count = steps.size() - 1;
    for (std::size_t begin = 0; begin < count; begin += kOperationBatchSize) {
        const std::size_t end = std::min(count, begin + kOperationBatchSize);
        std::vector<JournalRecord> records;
        records.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i)
            records.push_back(JournalRecord(JournalState::Starting).set("index", std::uint64_t{i}));
        VORPA_TRY(append_journal(transaction, records));
        records.clear();
        Status applied;
        transaction.records_batched = true;
        for (std::size_t i = begin; i < end && applied; ++i) {
            applied = steps.apply_one(i + 1);
            if (applied) records.push_back(JournalRecord(JournalState::Applied).set("index", std::uint64_t{i}));
        }
        transaction.records_batched = false;
        Status journaled = append_journal(transaction, records);
        VORPA_TRY(applied);
        VORPA_TRY(journaled);
    }
    return {};
}

StepList file_steps(InstallTransaction& transaction) {
    StepList steps;
    steps.add<CreatedDirectoriesStep>(transaction);
    for (std::size_t i = 0; i < transaction.operations.size(); ++i) steps.add(operation_step(transaction, i));
    // Each file step undoes only what it changed, so every step is asked, last first; the
    // created directories come away after all of them.
    steps.set_undo_scope(StepList::UndoScope::EveryStep);
    steps.set_after_undo([&transaction](std::vector<std::string>& errors) {
        JournalRecord record(errors.empty() ? JournalState::RolledBack : JournalState::RecoveryRequired);
        record.set("errors", errors);
        if (auto journaled = append_journal(transaction, record); !journaled) errors.push_back(journaled.error());
    });
    return steps;
}

Status rollback_transaction(InstallTransaction& transaction) {
    std::vector<std::string> errors = file_steps(transaction).undo();
    if (errors.empty()) return {};
    return fail(join_texts(errors, "; "));
}

Result<fs::path> finish_transaction(InstallTransaction transaction, std::optional<std::string> failure) {
    Result<fs::path> result = transaction.transaction_dir;
    if (!failure) {
        auto stage = platform::canonical_path(transaction.transaction_dir / path_from_utf8(kStageDirName));
        auto dir = platform::canonical_path(transaction.transaction_dir);
        // Only the stage directory inside this transaction directory, never where a link points.
        if (stage && dir && stage->parent_path() == *dir) (void)platform::remove_directory_all(*stage);
    } else {
        result = fail(fmt::format("{}。恢复资料在 {}", *failure, path_to_utf8(transaction.transaction_dir)));
    }
    (void)transaction.lock_file.close();
    (void)transaction.journal.close();
    return result;
}

Status append_state_record(platform::File& journal, const fs::path& install_root, JournalState state,
                           std::string_view error) {
    JournalRecord record(state);
    record.set("error", std::string(error)).set("install_root", path_to_utf8(install_root));
    if (auto w = journal.write_all(record.line()); !w) return fail(io_error_context("保存恢复日志", w.error()));
    if (auto f = journal.flush(); !f) return fail(io_error_context("保存恢复日志", f.error()));
    return {};
}

}  // namespace vorpa::transaction
