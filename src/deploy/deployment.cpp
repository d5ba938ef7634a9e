/*
 * Installs a release into its directory, then sets up the runtime and starts the product.
 * deploy_package gathers the registration snapshot and the installer's path before anything
 * changes, then picks one of two routes. An existing directory is updated by a single transaction
 * that includes the registration. A missing one is filled as a staging directory beside the target
 * by a transaction without registration, then renamed into place and registered by
 * publish_install_dir. Both routes build their plan with deployment_plan and share the same
 * DeploymentInputs, which must outlive the plan because its callbacks hold references to it.
 */
#include "core/path_text.h"
#include "deploy/deployment.h"
#include "core/product.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "core/unicode_case.h"
#include "deploy/apply_and_commit.h"
#include "deploy/plan.h"
#include "deploy/publication_step.h"
#include "deploy/registration_steps.h"
#include "deploy/launch.h"
#include "deploy/progress_hooks.h"
#include "deploy/registration_state.h"
#include "deploy/registration_writer.h"
#include "deploy/target_checks.h"
#include "deploy/webview2_runtime.h"
#include "platform/file_moves.h"
#include "platform/install_log.h"
#include "platform/os_error.h"
#include "platform/path_checks.h"
#include "platform/system_queries.h"
#include "platform/unique_dir.h"
#include "transaction/install_transaction.h"
#include "transaction/package_staging.h"
#include "transaction/path_safety.h"
#include "transaction/recovery_marker_step.h"

namespace vorpa::deploy {

namespace {

namespace fs = std::filesystem;
using platform::io_error_context;
using transaction::InstallTransaction;
using transaction::JournalState;

fs::path child(const fs::path& dir, std::string_view name) { return dir / path_from_utf8(name); }

// The staging directory of a new install; removed when the new-directory path ends, whatever
// its outcome (after a successful publication it no longer exists).
class StageDir {
public:
    explicit StageDir(fs::path path) : path_(std::move(path)) {}
    // A copy would delete the directory when it went out of scope, while the original still needed
    // it.
    StageDir(const StageDir&) = delete;
    StageDir& operator=(const StageDir&) = delete;
    // Runs on early returns too; drop_stage_dir makes its own checks, so a path that has been
    // renamed away is simply left alone.
    ~StageDir() { drop_stage_dir(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Appends the running installer as uninstall.exe after the package's operations, unless a
// foreign uninstall.exe stays; a package that brings its own is refused.
Status add_uninstall_operation(InstallTransaction& transaction, const std::optional<fs::path>& installer_path) {
    if (!installer_path) return {};
    // Both names go through the same comparison key, so a spelling that the key treats as equal
    // also counts as a conflict.
    const std::string key = path_compare_key(kUninstallProgramName);
    for (const transaction::UpdateOperation& operation : transaction.operations) {
        if (path_compare_key(operation.relative) == key) return fail("程序包与安装器的卸载入口冲突");
    }
    // The staged source is the running installer itself, not a file unpacked from the package.
    transaction.operations.push_back(
        transaction::UpdateOperation{.relative = std::string(kUninstallProgramName), .staged = *installer_path});
    return {};
}

// What the common head finds out before anything changes.
struct DeploymentInputs {
    RegistrationSnapshot snapshot;
    // Decides two things together: whether uninstall.exe is added to the operations, and what the
    // registration steps are told about the uninstaller.
    std::optional<fs::path> installer_path;  // none while a foreign uninstall.exe stays
};

// The checks of an existing directory after check_recovery_marker.
Status check_in_place_target(const fs::path& install_dir, const SemVer& release_version) {
    // These checks run inside the open transaction, after the download, because the directory may
    // have changed since it was first looked at.
    VORPA_TRY(platform::ensure_app_not_running(install_dir));
    auto pending = platform::entry_type_following(child(install_dir, kPendingUpdatePath));
    if (pending && *pending != platform::EntryType::Missing)
        return fail("此目录还有待应用的更新，请先打开现有 Vorpa 完成更新后再修复");
    // No installed version passes, and so does an equal one, which is how a repair of the same
    // release gets through; only a newer installed version is refused.
    VORPA_ASSIGN_OR_RETURN(std::optional<SemVer> installed, platform::installed_app_version(install_dir));
    // The order of the check before the download, so that a release it accepted is not refused here.
    if (installed && compare_semver(*installed, release_version) > 0) return fail("本机版本已变化，请保留当前安装");
    return {};
}

// The plan of a deployment: the package staged with the installer as uninstall.exe after it;
// with a registration manifest, the release's registration inside the transaction.
Plan deployment_plan(platform::File& package, DeploymentInputs& inputs, const Manifest* register_manifest) {
    // The callbacks capture package and inputs by reference, so both must live until run_plan
    // returns. Planning moves the package into staging; when the checks stop the run before that,
    // the other callback closes it instead.
    Plan deployment{
        .plan_files =
            [&package, &inputs](InstallTransaction& transaction) -> Status {
                VORPA_TRY(transaction::stage_package(transaction, std::move(package)));
                return add_uninstall_operation(transaction, inputs.installer_path);
            },
        .on_stop_before_planning = [&package] { (void)package.close(); },
    };
    // Without a manifest both registration members stay unset, and apply_and_commit goes straight
    // from the files to the committed record.
    if (register_manifest) {
        deployment.snapshot = &inputs.snapshot;
        deployment.registration = [&inputs, register_manifest] {
            return release_registration_steps(inputs.snapshot, *register_manifest, inputs.installer_path);
        };
    }
    return deployment;
}

Status deploy_in_place(const fs::path& install_dir, const Manifest& manifest, const SemVer& release_version,
                       platform::File package, DeploymentInputs& inputs) {
    Plan in_place = deployment_plan(package, inputs, &manifest);
    // Set after deployment_plan because only an existing directory needs this check; a fresh
    // staging directory has no app, pending update or version to look at.
    in_place.check = [&](const InstallTransaction&) { return check_in_place_target(install_dir, release_version); };
    // The path that run_plan yields matters only for publishing a staged directory, so it is
    // dropped here.
    VORPA_TRY(run_plan(install_dir, in_place));
    return {};
}

// The text of the marker as read back: without trailing line ends.
std::string trim_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

// The marker holds text, so the transaction path is brought into valid UTF-8 before the two are
// compared.
std::string lossy_text(const fs::path& path) { return utf8_lossy(path_to_utf8(path)); }

Result<std::string> read_marker_text(const fs::path& dir) {
    auto file = platform::File::open(child(dir, vorpa::kRecoveryMarkerName),
                                     {.access = platform::kAccessRead, .share = platform::kShareAll});
    if (!file) return fail(io_error_context("读取安装恢复标记", file.error()));
    // The read is bounded, so an unexpectedly large file under the marker's name is not loaded
    // whole.
    auto text = file->read_all(transaction::RECOVERY_MARKER_MAX_BYTES);
    if (!text) return fail(io_error_context("读取安装恢复标记", text.error()));
    if (!is_valid_utf8(*text))
        return fail(fmt::format("{}: {}", "读取安装恢复标记", "stream did not contain valid UTF-8"));
    return std::move(*text);
}

// Moves the committed staging directory onto the install directory's name and registers it,
// with journal records of how far the publication got.
Status publish_install_dir(const fs::path& stage, const fs::path& install_dir, const fs::path& transaction_dir,
                           const Manifest& manifest, DeploymentInputs& inputs) {
    // From the moment the directory is published, each failure names the transaction directory,
    // where the recovery data lies.
    auto with_suffix = [&](const std::string& message) {
        return fail(fmt::format("{}。恢复资料在 {}", message, path_to_utf8(transaction_dir)));
    };
    const bool keep_marker = true;  // the marker travels with the directory and is removed below
    // Written into the staging directory before the rename, so the install directory never appears
    // under its final name without a marker.
    transaction::RecoveryMarkerStep stage_marker(stage, transaction_dir, keep_marker);
    VORPA_TRY(transaction::apply_step(stage_marker));
    PublicationStep publication(stage, install_dir);
    // Up to here a failure leaves the install directory's name untouched and returns the step's
    // own message, without the suffix.
    VORPA_TRY(transaction::apply_step(publication));

    // The transaction of the staging run is over, so the published directory is locked anew under
    // its final name. Failures from here to the first journal record return with the directory
    // published and its marker still inside.
    auto lock = transaction::acquire_transaction_lock(install_dir);
    if (!lock) return with_suffix(lock.error());
    auto marker = read_marker_text(install_dir);
    if (!marker) return with_suffix(marker.error());
    // Confirms that the directory now under this name is the one just published, by the
    // transaction its marker points to, before anything is registered for it.
    if (trim_line_ends(std::move(*marker)) != lossy_text(transaction_dir)) return with_suffix("安装恢复标记指向其他事务");
    // Opens the journal of the staging transaction and only appends, so the publication's records
    // follow the ones already there; a missing journal is an error and is not created.
    auto journal = platform::File::open(child(transaction_dir, transaction::kJournalName),
                                        {.access = platform::kAccessWrite | platform::kAccessAppend,
                                         .share = platform::kShareAll,
                                         .disposition = platform::Disposition::OpenExisting});
    if (!journal) return with_suffix(io_error_context("打开恢复日志", journal.error()));
    auto record = [&](JournalState state, std::string_view error) {
        return transaction::append_state_record(*journal, install_dir, state, error);
    };
    // Recorded before the first registration change, so that a run cut off after this point can be
    // told from one that never published.
    if (auto pending = record(JournalState::PublishedPendingRegistration, ""); !pending) return with_suffix(pending.error());

    transaction::StepList registration = release_registration_steps(inputs.snapshot, manifest, inputs.installer_path);
    // Each step runs only if the one before succeeded. A failure anywhere in the chain, including
    // the final journal record, falls through to the undo below.
    Status registered = write_registration_snapshot(inputs.snapshot, transaction_dir);
    if (registered) registered = registration.prepare();
    if (registered) registered = registration.apply();
    if (registered) registered = record(JournalState::RegistrationCommitted, "");
    if (registered) {
        // Removed last, once the registration is recorded as committed. If the deletion fails, the
        // installation stays in place and registered, but the task still reports an error.
        if (auto deleted = platform::delete_file(child(install_dir, vorpa::kRecoveryMarkerName)); !deleted)
            return with_suffix(io_error_context("安装恢复标记仍保留", deleted.error()));
        return {};
    }

    const std::string& failure = registered.error();
    // The undo goes in reverse: registration first, then the rename. If the registration cannot be
    // restored, the directory stays published, so that entries which may still refer to it do not
    // point at nothing.
    if (auto restored = undo_registration(registration, inputs.snapshot); !restored) {
        (void)record(JournalState::RegistrationRecoveryRequired, restored.error());
        return with_suffix(fmt::format("{}。{}", failure, restored.error()));
    }
    (void)lock->close();
    // Filled by the undo of the rename; empty means the directory no longer stands under the
    // install name.
    std::vector<std::string> left;
    publication.undo(left);
    if (!left.empty()) {
        (void)record(JournalState::PublicationRecoveryRequired, left.front());
        return with_suffix(fmt::format("{}。无法撤销新安装目录，{}", failure, left.front()));
    }
    (void)record(JournalState::PublicationRolledBack, failure);
    // A complete rollback is still a failed deployment, so the original cause is returned.
    return with_suffix(failure);
}

// Staging directories that killed first installs left in the parent: their process is gone, so
// nobody will publish or remove them. One of a running process is another install under way.
void remove_abandoned_stage_dirs(const fs::path& parent) {
    for (const fs::path& left : platform::left_by_ended_processes(parent, kStageDirPrefix, platform::EntryType::Directory))
        drop_stage_dir(left);
}

Status deploy_new_install_dir(const fs::path& install_dir, const Manifest& manifest, platform::File package,
                              DeploymentInputs& inputs) {
    const fs::path parent = install_dir.parent_path();
    if (parent.empty() || parent == install_dir) return fail("安装目录没有上一级目录");
    if (auto made = platform::create_directories(parent); !made)
        return fail(fmt::format("创建安装目录的上一级失败 {}", made.error().text()));
    remove_abandoned_stage_dirs(parent);
    VORPA_ASSIGN_OR_RETURN(std::string name, platform::unique_name(kStageDirPrefix));
    // Lying beside the target keeps both on one volume, which the publication needs in order to be
    // a plain rename.
    const fs::path stage_path = parent / path_from_utf8(name);
    if (auto made = platform::create_directory(stage_path); !made)
        return fail(fmt::format("创建同卷安装暂存目录失败 {}", made.error().text()));
    // The guard is made only after the directory was created, so a failed creation never deletes a
    // directory that something else made.
    StageDir stage(stage_path);

    // The null manifest leaves registration out: entries written now would describe a directory
    // that does not yet exist under its final name.
    Plan staging = deployment_plan(package, inputs, nullptr);
    // On failure the guard removes the staging directory and the install directory was never
    // touched.
    VORPA_ASSIGN_OR_RETURN(fs::path transaction_dir, run_plan(stage.path(), staging));
    return publish_install_dir(stage.path(), install_dir, transaction_dir, manifest, inputs);
}

}  // namespace

Status deploy_package(const fs::path& install_dir, const Manifest& manifest, const SemVer& release_version,
                      platform::File package) {
    VORPA_TRY(check_install_target(install_dir));
    // Taken before either route changes anything, since this snapshot is what the undo restores.
    VORPA_ASSIGN_OR_RETURN(RegistrationSnapshot snapshot, read_registration_state(install_dir, true));
    VORPA_ASSIGN_OR_RETURN(UninstallProgramStatus uninstall_program, check_dir_uninstall_program(install_dir));
    DeploymentInputs inputs{.snapshot = std::move(snapshot), .installer_path = std::nullopt};
    // A foreign uninstall.exe leaves installer_path empty, so the file is neither overwritten nor
    // presented as this product's own uninstaller.
    if (uninstall_program.kind == UninstallProgramStatus::Kind::Foreign) {
        platform::append_install_log("安装目录已存在其他 uninstall.exe，已保留；可从 Windows 设置卸载 Vorpa。");
    } else {
        auto exe = platform::current_executable_path();
        if (!exe) return fail(fmt::format("无法定位安装器：{}", exe.error().text()));
        inputs.installer_path = std::move(*exe);
    }
    // Only a definite answer that nothing is there leads to the new-directory route; a failed
    // query goes on in place, where the transaction has to open the directory itself.
    auto existing = platform::entry_type_following(install_dir);
    if (existing && *existing == platform::EntryType::Missing)
        return deploy_new_install_dir(install_dir, manifest, std::move(package), inputs);
    return deploy_in_place(install_dir, manifest, release_version, std::move(package), inputs);
}

TaskResult run_after_deployment(release::HttpsClientSet& clients, const fs::path& job_dir, const fs::path& install_dir,
                                const std::string& version, ProgressReporter& reporter) {
    RuntimeSetupResult runtime = ensure_webview2_runtime(clients, job_dir, committed_runtime_hook(reporter));
    // The deployment is not undone when the runtime is not ready; the task ends with the runtime's
    // outcome and the product is not started.
    if (!runtime.is_ready()) return TaskResult::outcome(outcome_from_runtime_result(runtime));
    reporter.report_progress(ProgressStage::Launch, 0, "程序已部署，等待 Vorpa 首个界面就绪", false);
    return TaskResult::outcome(launch_and_wait_ready(install_dir, job_dir, version));
}

void drop_stage_dir(const fs::path& stage_dir) {
    // An unresolvable path ends the function quietly, as every later doubt does, because deleting
    // too little is better than deleting the wrong tree.
    auto canonical = platform::canonical_path(stage_dir);
    if (!canonical) return;
    const fs::path parent = stage_dir.parent_path();
    if (parent.empty()) return;
    auto canonical_parent = platform::canonical_path(parent);
    if (!canonical_parent || *canonical_parent != canonical->parent_path()) return;
    // Tests the resolved name, which is the one that will be deleted, and not the name passed in.
    if (!path_to_utf8(canonical->filename()).starts_with(kStageDirPrefix)) return;
    // A link to another staging directory in the same parent would pass both tests above, so the
    // entry itself is checked without following it.
    auto entry = platform::entry_type(stage_dir);
    if (!entry || *entry == platform::EntryType::Link) return;
    (void)platform::remove_directory_all(*canonical);
}

// Only the package is moved out of release; the other members are still needed by the runtime step
// and the launch that follow a successful deployment.
TaskResult deploy_verified_release(VerifiedRelease release, ProgressReporter& reporter) {
    if (auto deployed = deploy_package(release.install_dir, release.manifest, release.release_version,
                                       std::move(release.package));
        !deployed)
        return TaskResult::error(deployed.error());
    return run_after_deployment(release.clients, release.job_dir, release.install_dir, release.manifest.version,
                                reporter);
}

}  // namespace vorpa::deploy
