#pragma once
// Work directories of a task (and of the other users of create_unique_dir) and their clean-up.
#include <array>
#include <filesystem>
#include <string_view>

#include "core/product.h"
#include "core/result.h"

namespace vorpa::platform {

// Deletes the JOB_DIR_FILES in the directory, then the directory itself when it is empty.
// Every failure is ignored: what cannot be deleted stays behind.
void drop_job_dir(const std::filesystem::path& dir);

// Owns a work directory made by create_unique_dir; drop_job_dir runs when the guard ends.
class JobDir {
public:
    JobDir() = default;
    explicit JobDir(std::filesystem::path path) : path_(std::move(path)) {}
    JobDir(JobDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    JobDir& operator=(JobDir&& other) noexcept;
    JobDir(const JobDir&) = delete;
    JobDir& operator=(const JobDir&) = delete;
    ~JobDir() { reset(); }

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // Cleans up now (idempotent).
    void reset();

private:
    std::filesystem::path path_;
};

// A fresh "job-{pid}-{nanoseconds}" directory in the installer data directory, which must
// already exist. The messages of installer_data_dir and create_unique_dir pass through.
Result<JobDir> create_job_dir();

// The work directories that killed installers left in the installer data directory (named
// exactly as create_job_dir names them, their process ended; a link of such a name is left
// alone) go through drop_job_dir. For the holder of the maintenance lock.
void drop_abandoned_job_dirs(const std::filesystem::path& installer_data_dir);

}  // namespace vorpa::platform
