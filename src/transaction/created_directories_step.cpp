/*
 * Undoes directory creation by walking the transaction's created_dirs backwards, collecting errors
 * instead of stopping.
 */
#include "transaction/created_directories_step.h"

#include "platform/path_functions.h"
#include "transaction/path_safety.h"

namespace vorpa::transaction {

void CreatedDirectoriesStep::undo(std::vector<std::string>& errors) {
    // With a recorded before a/b, a/b goes first and a can be empty by its turn.
    for (auto it = transaction_.created_dirs.rbegin(); it != transaction_.created_dirs.rend(); ++it) {
        // Each path is resolved again before removal; a refused one is reported and skipped.
        auto target = resolve_target(transaction_.install_root, it->lexically_relative(transaction_.install_root));
        if (!target) {
            errors.push_back(target.error());
            continue;
        }
        if (auto removed = platform::remove_directory(*target); !removed)
            errors.push_back(platform::io_error_context("回退新增目录", removed.error()));
    }
}

}  // namespace vorpa::transaction
