/*
 * Makes one directory within the journaled wrapper: missing parents first, then the path check,
 * then the directory itself.
 */
#include "transaction/create_directory_step.h"

#include "platform/path_functions.h"
#include "transaction/path_safety.h"

namespace vorpa::transaction {

namespace fs = std::filesystem;
using platform::io_error_context;

Status CreateDirectoryStep::apply() {
    return journaled([&](const fs::path& target) -> Status {
        VORPA_TRY(create_missing_parents(transaction_, target));
        VORPA_TRY(resolve_target(transaction_.install_root, operation().relative));
        // An existing directory is not recorded in created_dirs, so undo leaves it alone; a file
        // in its place fails the step.
        if (exists_following(target)) {
            if (!is_directory_following(target)) return fail("压缩包目录与现有文件冲突");
            return {};
        }
        if (auto made = platform::create_directory(target); !made)
            return fail(io_error_context("创建压缩包目录", made.error()));
        transaction_.created_dirs.push_back(target);
        return {};
    });
}

}  // namespace vorpa::transaction
