/*
 * Takes an install or repair from the first directory checks to the deployment. A job directory is
 * created, the target is checked, the manifest and package are fetched and verified, and the
 * results move on as one VerifiedRelease. Refusals that need no package, such as an older release
 * or too little space, come before the download. A cancel counts until mark_point_of_no_return,
 * and a failed step ends the task with its error. A process-wide DeploymentFunction, when set,
 * receives the release instead of deploy_verified_release.
 */
#include "deploy/install_flow.h"

#include <fmt/format.h>

#include "core/cancellation.h"
#include "core/settings.h"
#include "deploy/deployment.h"
#include "deploy/package_download.h"
#include "deploy/package_verification.h"
#include "deploy/progress_hooks.h"
#include "deploy/release_checks.h"
#include "deploy/target_checks.h"
#include "platform/file.h"
#include "platform/job_dir.h"
#include "platform/system_queries.h"
#include "release/download_url.h"
#include "release/route_loop.h"

namespace vorpa::deploy {

namespace {

// A function-local static is built on first use, so the setter and the flow share one object
// whatever the initialization order. It starts empty, which selects the real deployment.
DeploymentFunction& test_deployment() {
    static DeploymentFunction deployment;
    return deployment;
}

// The running installer's size: what it adds to the directory as uninstall.exe.
Result<std::uint64_t> own_installer_size() {
    using namespace platform;
    auto exe = current_executable_path();
    if (!exe) return fail(fmt::format("无法读取卸载入口大小：{}", exe.error().text()));
    auto file = File::open(*exe, {.access = kAccessRead, .share = kShareAll, .follow_links = true});
    if (!file) return fail(fmt::format("无法读取卸载入口大小：{}", file.error().text()));
    auto info = file->info();
    if (!info) return fail(fmt::format("无法读取卸载入口大小：{}", info.error().text()));
    return info->size;
}

// From the clients to the point of no return; nothing outside the job directory is written.
Result<VerifiedRelease> check_and_fetch_release(const TaskRequest& request, const platform::JobDir& job,
                                                CancelState& cancel_state, ProgressReporter& reporter) {
    const std::filesystem::path& install_dir = request.install_dir;
    VORPA_ASSIGN_OR_RETURN(Settings settings, load_settings());
    VORPA_ASSIGN_OR_RETURN(release::HttpsClientSet clients,
                           release::build_https_clients(release::https_client_options(settings)));
    reporter.report_progress(ProgressStage::Prepare, 0, "正在读取和验证官网下载清单", true);

    // Both addresses are checked before any request is made.
    VORPA_ASSIGN_OR_RETURN(Url primary, release::validate_download_url(settings.primary_manifest_url()));
    VORPA_ASSIGN_OR_RETURN(Url mirror, release::validate_download_url(settings.mirror_manifest_url()));
    // Captures cancel_state by reference, so the check sees a cancel raised while the fetch is
    // running.
    release::CancelCheck cancel_check = [&cancel_state] { return manifest_cancel_check(cancel_state, 0); };
    VORPA_ASSIGN_OR_RETURN(Manifest manifest, release::fetch_release_manifest(clients, primary, mirror, cancel_check));
    VORPA_TRY(check_cancelled(cancel_state));

    VORPA_ASSIGN_OR_RETURN(SemVer release_version, parse_release_version(manifest));
    VORPA_ASSIGN_OR_RETURN(std::optional<SemVer> installed, platform::installed_app_version(install_dir));
    VORPA_TRY(check_release_not_older(release_version, installed));

    VORPA_ASSIGN_OR_RETURN(UninstallProgramStatus uninstall_program, check_dir_uninstall_program(install_dir));
    std::uint64_t own_size = 0;
    // A foreign uninstall program leaves own_size at 0, so the space check is given no extra bytes
    // for the installer's copy.
    if (uninstall_program.kind != UninstallProgramStatus::Kind::Foreign) {
        VORPA_ASSIGN_OR_RETURN(own_size, own_installer_size());
    }
    VORPA_TRY(check_release_space(install_dir, job.path(), manifest, uninstall_program, own_size));
    VORPA_TRY(check_cancelled(cancel_state));

    reporter.report_progress(ProgressStage::Download, 0, kDownloadLogText, true);
    VORPA_ASSIGN_OR_RETURN(platform::File package,
                           download_release_package(clients, job.path(), manifest, cancel_state, reporter));

    reporter.report_progress(ProgressStage::Verify, 0, "正在核对 ZIP 和每个程序文件", true);
    // The one open handle moves through the verifier and comes back on success, so the package is
    // not reopened by name.
    VORPA_ASSIGN_OR_RETURN(package, verify_package_archive(std::move(package), manifest.files, cancel_state));
    // Reading the archive may have moved the file position; the deployment is to get the package
    // at its first byte.
    if (auto rewound = package.seek(0); !rewound)
        return fail(fmt::format("定位已校验程序包失败 {}", rewound.error().text()));

    // Carries only the job directory's path: the JobDir itself stays with run_install_flow and has
    // to outlive the deployment.
    return VerifiedRelease{
        .install_dir = install_dir,
        .manifest = std::move(manifest),
        .release_version = std::move(release_version),
        .package = std::move(package),
        .clients = std::move(clients),
        .job_dir = job.path(),
        .uninstall_program = uninstall_program,
    };
}

}  // namespace

TaskResult run_install_flow(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter) {
    // The task's work directory comes first; it is cleaned up whatever the flow's result, after
    // every handle to its files has been closed.
    auto job = platform::create_job_dir();
    if (!job) return TaskResult::error(job.error());

    if (auto target = check_install_target(request.install_dir); !target) return TaskResult::error(target.error());
    auto entry = platform::entry_type(request.install_dir);
    // A missing directory can hold no running product, so the check is skipped. If the entry type
    // cannot be read, the directory counts as present and the check runs.
    if (!entry || *entry != platform::EntryType::Missing) {
        if (auto idle = platform::ensure_app_not_running(request.install_dir); !idle)
            return TaskResult::error(idle.error());
    }

    // Declared after job and so destroyed before it, which closes the unshared package handle
    // before the directory is removed.
    auto release = check_and_fetch_release(request, *job, cancel_state, reporter);
    if (!release) return TaskResult::error(release.error());

    // From here on a cancel can no longer undo anything.
    if (auto committed = mark_point_of_no_return(cancel_state); !committed) return TaskResult::error(committed.error());
    reporter.report_progress(ProgressStage::Deploy, 0, "正在部署和登记，请等待安装结果", false);
    if (const DeploymentFunction& deployment = test_deployment()) return deployment(std::move(release).value(), reporter);
    return deploy_verified_release(std::move(release).value(), reporter);
}

// The function stays in place for later tasks of this process until it is set again.
void set_test_deployment(DeploymentFunction deployment) { test_deployment() = std::move(deployment); }

}  // namespace vorpa::deploy
