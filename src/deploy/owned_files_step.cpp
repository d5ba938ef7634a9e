/*
 * Keeps the owned-files list in step with a registration. For a write, prepare() does the parsing
 * and merging in memory, so an unreadable earlier list fails the step before the file is touched,
 * and apply() then only saves the finished text. Undo works from the snapshot's raw bytes and does
 * not need that text.
 */
#include "deploy/owned_files_step.h"

#include <fmt/format.h>

#include "core/path_text.h"
#include "core/product.h"
#include "deploy/registration_writer.h"
#include "platform/file_contents.h"
#include "platform/guarded_delete.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;

fs::path list_path(const RegistrationSnapshot& snapshot) {
    return snapshot.install_root / path_from_utf8(kOwnedFilesName);
}

}  // namespace

Status OwnedFilesStep::prepare() {
    if (change_ != Change::Write) return {};
    std::vector<std::string> earlier;
    if (snapshot_.owned_files) {
        VORPA_ASSIGN_OR_RETURN(earlier, read_install_ownership(*snapshot_.owned_files));
    }
    // Write needs a non-null manifest_, which is dereferenced here. Without an earlier list the
    // merge starts from an empty one.
    InstallOwnership ownership{std::string(kProductId), manifest_->version, merge_owned_paths(std::move(earlier), *manifest_)};
    list_ = install_ownership_json(ownership);
    return {};
}

Status OwnedFilesStep::apply() {
    switch (change_) {
        case Change::Write:
            if (auto saved = platform::write_file_flushed(list_path(snapshot_), list_); !saved)
                return fail(fmt::format("保存安装文件登记失败 {}", saved.error().text()));
            return {};
        case Change::Remove:
            if (auto removed = platform::remove_file_if_present(list_path(snapshot_)); !removed)
                return fail(fmt::format("移除安装文件登记失败 {}", removed.error().text()));
            return {};
        case Change::Keep: return {};
    }
    return {};
}

void OwnedFilesStep::undo(std::vector<std::string>& errors) {
    const fs::path owned = list_path(snapshot_);
    // change_ is not consulted, so even a Keep step writes the same bytes back.
    auto list = snapshot_.owned_files ? platform::write_file_flushed(owned, *snapshot_.owned_files)
                                      : platform::remove_file_if_present(owned);
    if (!list) errors.push_back(list.error().text());
}

}  // namespace vorpa::deploy
