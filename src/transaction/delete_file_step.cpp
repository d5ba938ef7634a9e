/*
 * Deletes one planned file inside the journaling wrapper and, on undo, copies its backup back.
 */
#include "transaction/delete_file_step.h"

#include <fmt/format.h>

#include "core/path_text.h"
#include "platform/path_functions.h"

namespace vorpa::transaction {

namespace fs = std::filesystem;
using platform::io_error_context;

Status DeleteFileStep::apply() {
    return journaled([&](const fs::path& target) -> Status {
        // Without a backup there was no file to delete, so this succeeds and the index stays out
        // of the applied list.
        if (!operation().backup) return {};
        if (auto deleted = platform::delete_file(target); !deleted)
            return fail(io_error_context(fmt::format("删除旧文件 {}", path_to_utf8(target)), deleted.error()));
        transaction_.applied.push_back(index_);
        return {};
    });
}

void DeleteFileStep::undo(std::vector<std::string>& errors) {
    if (!was_applied()) return;
    auto target = this->target();
    // An unresolved target only adds an error, so the undo of other steps can go on.
    if (!target) {
        errors.push_back(fmt::format("{}: {}", operation().relative, target.error()));
        return;
    }
    restore_backup(*target, errors);
}

}  // namespace vorpa::transaction
