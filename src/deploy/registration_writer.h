#pragma once
// Records an installation for the current user (owned-files list, maintenance copy, shortcuts,
// uninstall key) and removes that record again on uninstall.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/product.h"
#include "core/manifest.h"
#include "core/result.h"
#include "deploy/registration_state.h"
#include "platform/registry.h"

namespace vorpa::deploy {


// The owned-files list of an install directory.
struct InstallOwnership {
    std::string product_id;
    std::string version;
    std::vector<std::string> paths;  // "/"-separated, as the release manifest spells them
};

// The list's file form: compact JSON with "product_id", "version", "paths" in this order.
std::string install_ownership_json(const InstallOwnership& ownership);

// The earlier list without every path of the release (ASCII case ignored), then the release's
// paths in manifest order.
std::vector<std::string> merge_owned_paths(std::vector<std::string> earlier, const Manifest& manifest);

// Parses owned-files list bytes and returns its paths in file order. Messages:
// "安装文件登记已损坏", "安装登记的产品标识不符", "安装登记包含非程序文件" and those of the
// update path rules.
Result<std::vector<std::string>> read_install_ownership(std::string_view bytes);

// Registers the installation of snapshot.install_root after a deployment of manifest's release.
// uninstall_program: the file deployed as uninstall.exe, whose digest is registered; none when a
// foreign uninstall.exe stays. The snapshot's shortcut records follow what was changed; on
// failure nothing is undone here (restore_registration does that from the same snapshot).
Status write_registration(RegistrationSnapshot& snapshot, const Manifest& manifest,
                          const std::optional<std::filesystem::path>& uninstall_program);

// Unregisters the installation of the snapshot: the owned-files list (unless residual_only),
// the shortcuts that still hold their recorded bytes, and the uninstall key. Legacy keys and the
// maintenance copy stay.
Status remove_registration(RegistrationSnapshot& snapshot, bool residual_only);

// Deletes the uninstall key com.baizhou.vorpa.Setup below the given Uninstall key; a missing
// key is returned as the not-found error.
platform::OsResult<void> delete_uninstall_key(const platform::RegistryKey& uninstall_root);

// Replaces VorpaSetup.exe in the installer data directory with a copy of the running installer,
// staged as maintenance.exe in a job directory (skipped when the installer is that copy).
// Returns the maintenance copy's path.
Result<std::filesystem::path> replace_maintenance_copy();

}  // namespace vorpa::deploy
