/*
 * Creates work directories and removes them again. Normally the JobDir guard does this when it
 * ends; directories of killed processes are found later by their name prefix.
 */
#include "platform/job_dir.h"
#include "core/path_text.h"
#include "core/product.h"

#include "platform/data_dirs.h"
#include "platform/file.h"
#include "platform/unique_dir.h"

namespace vorpa::platform {
namespace {

// Shared by creation and the search for leftovers, which must agree on it.
constexpr std::string_view kJobDirPrefix = "job";

}  // namespace

void drop_job_dir(const std::filesystem::path& dir) {
    // Other files are not deleted, and they keep the directory in place, since only an empty one
    // is removed.
    for (std::string_view name : JOB_DIR_FILES) (void)delete_file(dir / path_from_utf8(name));
    (void)remove_directory(dir);
}

JobDir& JobDir::operator=(JobDir&& other) noexcept {
    if (this != &other) {
        // Drops the directory owned so far, whose path would otherwise be lost.
        reset();
        path_ = std::move(other.path_);
        // A moved-from path may keep its text; cleared, it cannot make two guards delete the same
        // directory.
        other.path_.clear();
    }
    return *this;
}

void JobDir::reset() {
    if (path_.empty()) return;
    drop_job_dir(path_);
    path_.clear();
}

Result<JobDir> create_job_dir() {
    VORPA_ASSIGN_OR_RETURN(auto base, installer_data_dir());
    // Work directories hold the maintenance copy before it moves into place: never below a link.
    VORPA_TRY(check_installer_data_dir(base));
    VORPA_ASSIGN_OR_RETURN(auto dir, create_unique_dir(base, kJobDirPrefix));
    return JobDir(std::move(dir));
}

void drop_abandoned_job_dirs(const std::filesystem::path& installer_data_dir) {
    const std::string prefix = std::string(kJobDirPrefix) + "-";
    for (const std::filesystem::path& left : left_by_ended_processes(installer_data_dir, prefix, EntryType::Directory))
        drop_job_dir(left);
}

}  // namespace vorpa::platform
