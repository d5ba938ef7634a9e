#pragma once
// The checks of a fetched release before its package is downloaded: the version rule against
// the installed product and the room the download and the deployment will take.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/manifest.h"
#include "core/result.h"
#include "core/semver.h"
#include "deploy/target_checks.h"

namespace vorpa::deploy {

inline constexpr const char* kReleaseVersionInvalid = "官网版本无效";
inline constexpr const char* kReleaseOlderThanInstalled = "官网程序版本低于本机版本，请保留当前安装";

// The manifest's version as a semantic version; "官网版本无效" when it is not one.
Result<SemVer> parse_release_version(const Manifest& manifest);

// Refuses a release that ranks below the installed version (build metadata as the final
// tie-break). An equal version is a repair; no installed version skips the rule.
Status check_release_not_older(const SemVer& release, const std::optional<SemVer>& installed);

// The byte counts a release needs on each of its three volumes.
struct ReleaseSpaceNeeds {
    std::uint64_t download = 0;  // the job directory: the package itself
    std::uint64_t staging = 0;   // the temporary directory: stage and backups of the transaction
    std::uint64_t target = 0;    // the install directory
};

// The needs from the manifest, the directory's uninstall.exe and the running installer's size
// (own_size, unused when that uninstall.exe is foreign). The staging need includes the growth of
// uninstall.exe only when the temporary directory shares the install directory's volume.
// "发布清单的文件大小溢出", "目标空间计算溢出", "暂存空间计算溢出" when a sum does not fit.
Result<ReleaseSpaceNeeds> release_space_needs(const Manifest& manifest, const UninstallProgramStatus& uninstall,
                                              std::uint64_t own_size, bool same_volume);

// Whether the temporary directory lies on the install directory's volume; false when either
// volume is unknown.
bool temp_on_install_volume(const std::filesystem::path& install_dir, const std::filesystem::path& temp_dir);

// Enough free space for the package in the job directory, the transaction's staging in the
// temporary directory and the new program files in the install directory, tested in that order.
Status check_release_space(const std::filesystem::path& install_dir, const std::filesystem::path& job_dir,
                           const Manifest& manifest, const UninstallProgramStatus& uninstall, std::uint64_t own_size);

}  // namespace vorpa::deploy
