#pragma once
// The registration of an installation as a list of steps, in the order they apply:
//   release:   maintenance copy, owned-files list, Start-menu shortcut, uninstall key, the
//              taken-over registration's DesktopShortcut value, desktop shortcut, legacy keys
//   uninstall: owned-files list (kept by a residual clean-up), Start-menu shortcut, desktop
//              shortcut, uninstall key, legacy keys (kept)
// Every registration step undoes from the snapshot saved as registration-before.json, whether
// or not it got to apply (putting back an area that did not change changes nothing); so the
// list undoes every step once the snapshot is saved, in the order owned-files list, shortcuts,
// uninstall key, legacy keys. The maintenance copy is not undone.
#include <filesystem>
#include <optional>

#include "core/manifest.h"
#include "core/result.h"
#include "deploy/registration_state.h"
#include "transaction/step_list.h"

namespace vorpa::deploy {

// The registration of the snapshot's install directory after a deployment of manifest's release.
// uninstall_program: the file deployed as uninstall.exe; none when a foreign one stays.
transaction::StepList release_registration_steps(RegistrationSnapshot& snapshot, const Manifest& manifest,
                                                 const std::optional<std::filesystem::path>& uninstall_program);

// Its removal on uninstall; residual_only keeps the owned-files list (there is none to remove).
transaction::StepList uninstall_registration_steps(RegistrationSnapshot& snapshot, bool residual_only);

// Undoes a registration list: nothing while the snapshot is not saved; otherwise every step, in
// the list's undo order. The one message lists what was not put back: "安装登记恢复未完成 {}".
Status undo_registration(transaction::StepList& steps, const RegistrationSnapshot& snapshot);

}  // namespace vorpa::deploy
