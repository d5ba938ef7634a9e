/*
 * Builds the step lists that register and unregister an installation, and runs them. Writing and
 * removing follow the same path: build the list over the caller's snapshot, prepare it, and apply
 * it only if preparing succeeded. Undo is a separate call that needs the same snapshot, so the
 * snapshot must outlive any list built on it.
 */
#include "deploy/registration_steps.h"

#include <fmt/format.h>

#include "deploy/legacy_keys_step.h"
#include "deploy/maintenance_copy_step.h"
#include "deploy/owned_files_step.h"
#include "deploy/registration_writer.h"
#include "deploy/shortcut_step.h"
#include "deploy/taken_over_desktop_value_step.h"
#include "deploy/uninstall_key_step.h"

namespace vorpa::deploy {

using transaction::StepList;

StepList release_registration_steps(RegistrationSnapshot& snapshot, const Manifest& manifest,
                                    const std::optional<std::filesystem::path>& uninstall_program) {
    StepList steps;
    auto& maintenance = steps.add<MaintenanceCopyStep>();
    auto& owned = steps.add<OwnedFilesStep>(snapshot, OwnedFilesStep::Change::Write, &manifest);
    auto& start_menu = steps.add<ShortcutStep>(snapshot.start_menu, snapshot.install_root, ShortcutStep::Change::Create);
    // The key step is given the maintenance step, and later steps are given the key step, so these
    // adds depend on their order.
    auto& key = steps.add<UninstallKeyStep>(snapshot, manifest, maintenance, uninstall_program);
    steps.add<TakenOverDesktopValueStep>(snapshot, key);
    // Passing the key makes this step write DesktopShortcut into it, so it must apply after the
    // key step.
    auto& desktop = steps.add<ShortcutStep>(snapshot.desktop, snapshot.install_root, ShortcutStep::Change::Create, &key);
    auto& legacy = steps.add<LegacyKeysStep>(snapshot, key, LegacyKeysStep::Change::Remove);
    steps.set_undo_scope(StepList::UndoScope::EveryStep);
    // The maintenance step and the DesktopShortcut value step are left out; the value comes back
    // with the key.
    steps.set_undo_order({&owned, &start_menu, &desktop, &key, &legacy});
    return steps;
}

StepList uninstall_registration_steps(RegistrationSnapshot& snapshot, bool residual_only) {
    StepList steps;
    steps.add<OwnedFilesStep>(snapshot, residual_only ? OwnedFilesStep::Change::Keep : OwnedFilesStep::Change::Remove);
    steps.add<ShortcutStep>(snapshot.start_menu, snapshot.install_root, ShortcutStep::Change::Remove);
    steps.add<ShortcutStep>(snapshot.desktop, snapshot.install_root, ShortcutStep::Change::Remove);
    auto& key = steps.add<UninstallKeyStep>(snapshot);
    auto& legacy = steps.add<LegacyKeysStep>(snapshot, key, LegacyKeysStep::Change::Keep);
    steps.set_undo_scope(StepList::UndoScope::EveryStep);
    // Indexes 0 to 2 follow the add order above: owned files, Start menu, desktop. A step inserted
    // before them would shift which ones are named here.
    steps.set_undo_order({&steps.at(0), &steps.at(1), &steps.at(2), &key, &legacy});
    return steps;
}

Status undo_registration(StepList& steps, const RegistrationSnapshot& snapshot) {
    // An unsaved snapshot counts as success, with no step called.
    if (!snapshot.saved) return {};
    std::vector<std::string> messages = steps.undo();
    if (messages.empty()) return {};
    return fail(fmt::format("安装登记恢复未完成 {}", transaction::join_texts(messages, "；")));
}

Status write_registration(RegistrationSnapshot& snapshot, const Manifest& manifest,
                          const std::optional<std::filesystem::path>& uninstall_program) {
    StepList steps = release_registration_steps(snapshot, manifest, uninstall_program);
    VORPA_TRY(steps.prepare());
    return steps.apply();
}

Status remove_registration(RegistrationSnapshot& snapshot, bool residual_only) {
    StepList steps = uninstall_registration_steps(snapshot, residual_only);
    VORPA_TRY(steps.prepare());
    return steps.apply();
}

// The list is built only to be undone; it is neither prepared nor applied here.
Status restore_registration(RegistrationSnapshot& snapshot) {
    // Registration steps undo from the snapshot alone, so any registration list of it serves.
    StepList steps = uninstall_registration_steps(snapshot, true);
    return undo_registration(steps, snapshot);
}

}  // namespace vorpa::deploy
