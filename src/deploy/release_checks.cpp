/*
 * Decides whether a fetched release may be installed: its version must parse and must not rank
 * below the installed one, and three directories must have room for it. The space check first
 * computes all byte counts from the manifest, the state of uninstall.exe and the installer's size,
 * then compares them with the free space. Sums are checked for overflow, so a huge size in the
 * manifest gives an error instead of a small wrapped need.
 */
#include "deploy/release_checks.h"

#include "platform/file.h"
#include "platform/system_queries.h"

namespace vorpa::deploy {

namespace {

// Returns true on overflow, when sum holds the wrapped value and must not be used. The operands
// are copies, so sum may be the same variable as one of them.
bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return __builtin_add_overflow(a, b, &sum); }

}  // namespace

Result<SemVer> parse_release_version(const Manifest& manifest) {
    auto version = parse_semver(manifest.version);
    if (!version) return fail(kReleaseVersionInvalid);
    return std::move(*version);
}

Status check_release_not_older(const SemVer& release, const std::optional<SemVer>& installed) {
    // Only a strictly higher installed version is refused, so equal versions pass.
    if (installed && compare_semver(*installed, release) > 0) return fail(kReleaseOlderThanInstalled);
    return {};
}

Result<ReleaseSpaceNeeds> release_space_needs(const Manifest& manifest, const UninstallProgramStatus& uninstall,
                                              std::uint64_t own_size, bool same_volume) {
    std::uint64_t release_size = 0;
    for (const ReleaseFile& file : manifest.files)
        if (add_overflows(release_size, file.size_bytes, release_size)) return fail("发布清单的文件大小溢出");

    // What uninstall.exe adds: the installer's own size, less the copy of ours that it replaces.
    // A foreign uninstall.exe stays, so it adds nothing.
    std::uint64_t own = 0, existing = 0, growth = 0;
    switch (uninstall.kind) {
        case UninstallProgramStatus::Kind::Absent:
            own = own_size;
            growth = own;
            break;
        case UninstallProgramStatus::Kind::Ours:
            own = own_size;
            existing = uninstall.size;
            // The test keeps the unsigned subtraction from wrapping. With own 50 and existing 30
            // the growth is 20; with existing 60 it is 0.
            growth = existing >= own ? 0 : own - existing;
            break;
        case UninstallProgramStatus::Kind::Foreign:
            break;
    }

    ReleaseSpaceNeeds needs;
    needs.download = manifest.package_size_bytes;
    if (add_overflows(release_size, growth, needs.target)) return fail("目标空间计算溢出");
    // The stage holds every file once and the backups may hold as much again.
    std::uint64_t staging = 0;
    // For a release of 100, existing 30 and growth 20, staging is 100 + 100 + 30 = 230, or 250 on
    // a shared volume. The chain stops at the first sum that overflows.
    if (add_overflows(release_size, release_size, staging) || add_overflows(staging, existing, staging) ||
        (same_volume && add_overflows(staging, growth, staging)))
        return fail("暂存空间计算溢出");
    needs.staging = staging;
    return needs;
}

bool temp_on_install_volume(const std::filesystem::path& install_dir, const std::filesystem::path& temp_dir) {
    auto install_volume = platform::volume_identity(install_dir);
    // An unknown volume is not an error: the staging need then just leaves out the growth.
    if (!install_volume) return false;
    auto temp_volume = platform::volume_identity(temp_dir);
    return temp_volume && *temp_volume == *install_volume;
}

Status check_release_space(const std::filesystem::path& install_dir, const std::filesystem::path& job_dir,
                           const Manifest& manifest, const UninstallProgramStatus& uninstall, std::uint64_t own_size) {
    // The install transaction keeps its working directory under the temporary directory.
    const std::filesystem::path temp_dir = platform::temp_directory();
    // An overflow returns here, before any volume is asked for its free space.
    VORPA_ASSIGN_OR_RETURN(ReleaseSpaceNeeds needs,
                           release_space_needs(manifest, uninstall, own_size, temp_on_install_volume(install_dir, temp_dir)));
    VORPA_TRY(platform::ensure_free_space(job_dir, needs.download));
    VORPA_TRY(platform::ensure_free_space(temp_dir, needs.staging));
    VORPA_TRY(platform::ensure_free_space(install_dir, needs.target));
    return {};
}

}  // namespace vorpa::deploy
