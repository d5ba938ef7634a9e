#include "transaction/write_file_step.h"

#include <fmt/format.h>

#include "core/path_text.h"
#include "platform/file_attributes.h"
#include "platform/path_functions.h"
#include "transaction/path_safety.h"

namespace vorpa::transaction {
namespace {

namespace fs = std::filesystem;
using platform::io_error_context;

Status copy_into(platform::File& source, platform::File& target, const fs::path& target_path) {
    char buffer[COPY_BUFFER_SIZE];
    for (;;) {
        auto n = source.read(buffer, sizeof buffer);  // an interrupted read is read again
        if (!n) return fail(io_error_context(fmt::format("写入目标 {}", path_to_utf8(target_path)), n.error()));
        if (*n == 0) break;
        if (auto w = target.write_all(buffer, *n); !w)
            return fail(io_error_context(fmt::format("写入目标 {}", path_to_utf8(target_path)), w.error()));
    }
    if (auto f = target.flush(); !f)
        return fail(io_error_context(fmt::format("写入目标 {}", path_to_utf8(target_path)), f.error()));
    return {};
}

bool is_read_only(const fs::path& target) {
    auto attributes = platform::file_attributes(target, false);
    return attributes && (*attributes & platform::kFileAttributeReadOnly) != 0;
}

}  // namespace

Status WriteFileStep::apply() {
    return journaled([&](const fs::path& target) -> Status {
        const UpdateOperation operation = this->operation();
        VORPA_TRY(create_missing_parents(transaction_, target));
        VORPA_TRY(resolve_target(transaction_.install_root, operation.relative));
        // The old file moved to its backup name leaves the target free: the new one then moves
        // (or is copied) there without replacing anything, and is undone like any other write.
        VORPA_ASSIGN_OR_RETURN(const bool moved_away, move_target_to_backup(target));
        const bool replace = operation.backup.has_value() && !moved_away;
        auto record_applied = [&] {
            if (!moved_away) transaction_.applied.push_back(index_);
        };
        // A plain file that the transaction staged itself, already flushed, is moved into
        // place: over the old file when there was one (its backup holds the old bytes), else
        // without replacing anything. A move happens whole or not at all: a failed one changed
        // nothing, a done one is undone like a copy (the backup put back, or the new file
        // deleted). The copy below does the work for data from anywhere else (the running
        // installer as uninstall.exe stays where it is), for what is no plain file, across
        // volumes, over a read-only file (refused as the copy refuses it), and where the move
        // cannot tell what is wrong as the copy does (something at the target by now, a target
        // in use).
        if (is_own_staged_file(transaction_, *operation.staged) && !(replace && is_read_only(target))) {
            auto moved = platform::move_file_into_place(*operation.staged, target, replace);
            if (moved) {
                record_applied();
                return {};
            }
            const platform::OsError& error = moved.error();
            if (!error.cross_volume() && !error.not_found() && !error.already_exists() && !error.sharing_violation())
                return fail(io_error_context(fmt::format("移动到目标 {}", path_to_utf8(target)), error));
        }
        auto source = platform::File::open(*operation.staged, {.access = platform::kAccessRead, .share = platform::kShareAll});
        if (!source) return fail(io_error_context("读取已验证文件", source.error()));
        auto out = platform::File::open(target, {.access = platform::kAccessWrite,
                                                 .share = platform::kShareAll,
                                                 .disposition = platform::Disposition::CreateAlways});
        if (!out) return fail(io_error_context(fmt::format("打开目标 {}", path_to_utf8(target)), out.error()));
        // From here the target may be half written: a rollback must restore it.
        record_applied();
        VORPA_TRY(copy_into(*source, *out, target));
        (void)out->close();
        return {};
    });
}

void WriteFileStep::undo(std::vector<std::string>& errors) {
    if (!was_applied()) return;
    auto target = this->target();
    if (!target) {
        errors.push_back(fmt::format("{}: {}", operation().relative, target.error()));
        return;
    }
    if (operation().backup) {
        restore_backup(*target, errors);
    } else if (exists_following(*target)) {
        if (auto deleted = platform::delete_file(*target); !deleted)
            errors.push_back(fmt::format("{}: {}", operation().relative, io_error_context("回退新增文件", deleted.error())));
    }
}

}  // namespace vorpa::transaction
