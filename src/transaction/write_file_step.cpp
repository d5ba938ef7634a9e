#include "transaction/write_file_step.h"

#include <fmt/format.h>

#include "core/path_text.h"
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

}  // namespace

Status WriteFileStep::apply() {
    return journaled([&](const fs::path& target) -> Status {
        const UpdateOperation operation = this->operation();
        VORPA_TRY(create_missing_parents(transaction_, target));
        VORPA_TRY(resolve_target(transaction_.install_root, operation.relative));
        auto source = platform::File::open(*operation.staged, {.access = platform::kAccessRead, .share = platform::kShareAll});
        if (!source) return fail(io_error_context("读取已验证文件", source.error()));
        auto out = platform::File::open(target, {.access = platform::kAccessWrite,
                                                 .share = platform::kShareAll,
                                                 .disposition = platform::Disposition::CreateAlways});
        if (!out) return fail(io_error_context(fmt::format("打开目标 {}", path_to_utf8(target)), out.error()));
        // From here the target may be half written: a rollback must restore it.
        transaction_.applied.push_back(index_);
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
