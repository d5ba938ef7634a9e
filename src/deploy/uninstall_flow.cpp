/*
 * Uninstalls the program from one directory in one of two ways, chosen by whether the registration
 * snapshot holds an owned-files list. With a list, the listed files and the installer's own
 * uninstall program are deleted in one plan together with the registration, and emptied
 * directories are removed afterwards. Without one, the directory must hold no program files, and
 * only the leftover registration is cleaned up. Both ways mark the point of no return before
 * run_plan, and both hand it callbacks that refer to the caller's snapshot and path list.
 */
#include "deploy/uninstall_flow.h"
#include "core/path_text.h"
#include "core/product.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/cancellation.h"
#include "deploy/plan.h"
#include "deploy/registration_steps.h"
#include "deploy/registration_state.h"
#include "deploy/registration_writer.h"
#include "deploy/target_checks.h"
#include "platform/data_dirs.h"
#include "platform/file.h"
#include "platform/guarded_delete.h"
#include "platform/path_checks.h"
#include "platform/system_queries.h"
#include "transaction/install_transaction.h"
#include "transaction/path_safety.h"

namespace vorpa::deploy {

namespace {

namespace fs = std::filesystem;
using transaction::InstallTransaction;

// Plans one delete operation per path: each validated, claimed once and resolved inside the root.
Status plan_deletions(InstallTransaction& transaction, const std::vector<std::string>& paths) {
    transaction::UpdateTargetSet targets;
    for (const std::string& path : paths) {
        // The claim and the resolution work on the validated form, not on the text from the list.
        // The first path that fails ends the planning with its error.
        VORPA_ASSIGN_OR_RETURN(std::string relative, transaction::validate_file_path(path));
        VORPA_TRY(transaction::claim_update_target(targets, relative, false));
        VORPA_TRY(transaction::resolve_target(transaction.install_root, relative));
        transaction.operations.push_back(transaction::UpdateOperation{.relative = relative});
    }
    return {};
}

// The checks of an install directory after check_recovery_marker, before anything is planned.
Status check_uninstall_root(const fs::path& install_dir) {
    VORPA_TRY(platform::ensure_app_not_running(install_dir));
    auto pending = platform::entry_type_following(install_dir / path_from_utf8(kPendingUpdatePath));
    // Whatever lies under that name counts as a pending update, a directory as much as a file.
    if (pending && *pending != platform::EntryType::Missing)
        return fail("此目录还有待应用的更新，请先打开现有 Vorpa 完成更新后再卸载");
    return {};
}

// The plan of an uninstall: the paths deleted, the registration removed (the owned-files list
// kept by a residual clean-up, which has none).
Plan uninstall_plan(const std::vector<std::string>& deletions, RegistrationSnapshot& snapshot, bool residual_only) {
    // The callbacks hold deletions and snapshot by reference, so both must outlive the returned
    // plan; residual_only is copied. The caller still has to set check.
    return Plan{
        .plan_files = [&deletions](InstallTransaction& transaction) { return plan_deletions(transaction, deletions); },
        .snapshot = &snapshot,
        .registration = [&snapshot, residual_only] { return uninstall_registration_steps(snapshot, residual_only); },
    };
}

// Removes the directories that the deleted paths leave empty, deepest first; the install
// directory itself always stays. Every failure leaves that directory in place.
void remove_emptied_dirs(const fs::path& install_dir, const std::vector<std::string>& paths) {
    std::set<fs::path> dirs;  // ordered by comparing components in turn
    for (const std::string& path : paths) {
        auto relative = transaction::validate_file_path(path);
        if (!relative) continue;
        // For a/b/c.txt this adds a/b and then a. The walk stops at the empty parent, so the
        // install directory itself never enters the set.
        for (fs::path parent = path_from_utf8(*relative).parent_path(); !parent.empty(); parent = parent.parent_path())
            dirs.insert(parent);
    }
    std::vector<fs::path> ordered(dirs.begin(), dirs.end());
    // A parent can only become empty after its subdirectories are gone: a, a/b and a/b/c have
    // depths 1, 2 and 3 and are visited as a/b/c, a/b, a.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const fs::path& a, const fs::path& b) { return path_depth(a) > path_depth(b); });
    for (const fs::path& dir : ordered) {
        fs::path full = install_dir / dir;
        // Checked right before the removal, so a directory that is a link or is reached through
        // one is skipped.
        if (!validate_install_dir(full)) continue;
        (void)platform::remove_directory(full);
    }
}

// Needs snapshot.owned_files to be set, which run_uninstall_flow makes sure of. The list is read
// before the point of no return, so an unreadable one ends the task with nothing changed.
TaskResult uninstall_owned_files(const fs::path& install_dir, RegistrationSnapshot& snapshot,
                                 const std::vector<std::string>& extra_deletions, CancelState& cancel_state,
                                 ProgressReporter& reporter) {
    auto owned = read_install_ownership(*snapshot.owned_files);
    if (!owned) return TaskResult::error(owned.error());
    std::vector<std::string> paths = std::move(*owned);
    paths.insert(paths.end(), extra_deletions.begin(), extra_deletions.end());

    if (auto committed = mark_point_of_no_return(cancel_state); !committed) return TaskResult::error(committed.error());
    reporter.report_progress(ProgressStage::Uninstall, 0, "正在卸载 Vorpa，用户数据会保留", false);

    Plan uninstall = uninstall_plan(paths, snapshot, false);
    uninstall.check = [&](const InstallTransaction&) { return check_uninstall_root(install_dir); };
    if (auto finished = run_plan(install_dir, uninstall); !finished) return TaskResult::error(finished.error());
    // Reached only when the plan succeeded. What cannot be removed here stays behind without
    // turning the result into an error.
    remove_emptied_dirs(install_dir, paths);
    return TaskResult::outcome({"已卸载受管程序文件，录音和设置已保留", OutcomeCode::Done});
}

// Removes a registration that has no owned-files list. The plan runs in the install directory if
// that exists, otherwise in its missing-install directory, which is created for the purpose.
TaskResult clean_residual_registration(const fs::path& install_dir, RegistrationSnapshot& snapshot,
                                       const std::vector<std::string>& extra_deletions, CancelState& cancel_state,
                                       ProgressReporter& reporter) {
    if (auto committed = mark_point_of_no_return(cancel_state); !committed) return TaskResult::error(committed.error());
    reporter.report_progress(ProgressStage::Uninstall, 0, "正在清理残留安装登记", false);

    auto data_dir = platform::installer_data_dir();
    if (!data_dir) return TaskResult::error(data_dir.error());
    // Repeats the caller's marker check just before the missing-install directory may be created
    // or used again.
    if (auto marker = check_missing_install_marker_in(*data_dir, install_dir); !marker)
        return TaskResult::error(marker.error());

    fs::path residual_root = install_dir;
    bool in_missing_dir = false;
    auto entry = platform::entry_type(install_dir);
    if (!entry) return TaskResult::error(fmt::format("无法检查旧安装目录 {}", entry.error().text()));
    if (*entry == platform::EntryType::Missing) {
        residual_root = missing_install_dir(*data_dir, install_dir);
        in_missing_dir = true;
        if (auto made = platform::create_directories(residual_root); !made)
            return TaskResult::error(fmt::format("创建维护恢复目录失败 {}", made.error().text()));
    }

    Plan residual = uninstall_plan(extra_deletions, snapshot, true);
    // Repeats the caller's test as part of the plan, so program files that appeared meanwhile stop
    // the clean-up. It looks at install_dir even when the plan's root is the missing-install
    // directory; with install_dir gone, every name is missing and the test passes.
    residual.check = [&](const InstallTransaction&) -> Status {
        VORPA_ASSIGN_OR_RETURN(bool absent, program_files_absent(install_dir));
        if (!absent) return fail("安装目录内容已变化，请重试");
        return {};
    };
    // The error is kept rather than returned at once, so the missing-install directory is tidied
    // up after a failed plan too.
    std::optional<std::string> message;
    if (auto finished = run_plan(residual_root, residual); !finished) message = finished.error();

    // The missing-install directory lives only for this task, unless a marker keeps it.
    if (in_missing_dir && transaction::check_recovery_marker(residual_root)) {
        (void)platform::remove_file_if_present(residual_root / path_from_utf8(vorpa::kTransactionLockName));
        (void)platform::remove_directory(residual_root);
    }
    if (message) return TaskResult::error(*message);
    return TaskResult::outcome({"已卸载残留安装登记，录音和设置已保留", OutcomeCode::Done});
}

}  // namespace

TaskResult run_uninstall_flow(const TaskRequest& request, CancelState& cancel_state, ProgressReporter& reporter) {
    const fs::path& install_dir = request.install_dir;
    if (auto valid = validate_install_dir(install_dir); !valid) return TaskResult::error(valid.error());
    if (auto marker = check_missing_install_marker(install_dir); !marker) return TaskResult::error(marker.error());

    auto snapshot = read_registration_state(install_dir, false);
    if (!snapshot) return TaskResult::error(snapshot.error());
    // Without values under the uninstall key there is no registration to remove, so neither way
    // applies.
    if (!snapshot->registry_values) return TaskResult::error("此安装没有当前维护程序的登记");

    auto uninstall_program = check_dir_uninstall_program(install_dir);
    if (!uninstall_program) return TaskResult::error(uninstall_program.error());
    std::vector<std::string> extra_deletions;
    // A foreign uninstall.exe is never deleted.
    if (uninstall_program->kind == UninstallProgramStatus::Kind::Ours)
        extra_deletions.emplace_back(kUninstallProgramName);

    if (snapshot->owned_files)
        return uninstall_owned_files(install_dir, *snapshot, extra_deletions, cancel_state, reporter);
    // Without the list nothing tells which files belong to the installation, so a single program
    // file found here refuses the uninstall instead of guessing.
    auto absent = program_files_absent(install_dir);
    if (!absent) return TaskResult::error(absent.error());
    if (!*absent) return TaskResult::error("缺少受管文件清单");
    return clean_residual_registration(install_dir, *snapshot, extra_deletions, cancel_state, reporter);
}

}  // namespace vorpa::deploy
