#pragma once
// The uninstall key com.baizhou.vorpa.Setup of the current user. For a release it writes
// DisplayName, DisplayVersion, InstallLocation, DisplayIcon, UninstallString (the maintenance
// copy with --uninstall), Publisher, UninstallEntrySha256 (the digest of the uninstall.exe
// deployed, empty when a foreign one stays) and StartMenuShortcut; on uninstall it deletes the
// key. Undo puts the key back as the registration snapshot found it: the nine values it kept (a
// value that was missing is deleted), or no key at all.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/manifest.h"
#include "deploy/registration_state.h"
#include "platform/registry.h"
#include "transaction/step.h"

namespace vorpa::deploy {

class MaintenanceCopyStep;

class UninstallKeyStep : public transaction::Step {
public:
    // For a release: the maintenance copy step that ran before it, the uninstall.exe deployed.
    UninstallKeyStep(RegistrationSnapshot& snapshot, const Manifest& manifest, const MaintenanceCopyStep& maintenance_copy,
                     std::optional<std::filesystem::path> uninstall_program)
        : snapshot_(snapshot), manifest_(&manifest), maintenance_copy_(&maintenance_copy),
          uninstall_program_(std::move(uninstall_program)) {}
    // On uninstall: deletes the key.
    explicit UninstallKeyStep(RegistrationSnapshot& snapshot) : snapshot_(snapshot) {}

    std::string_view word() const override { return "uninstall_key"; }
    Status apply() override;
    void undo(std::vector<std::string>& errors) override;

    // The key this step opened (after its apply), for the steps that name more in it.
    const platform::RegistryKey& key() const { return key_; }
    // Whether the last undo put the key back completely.
    bool restored() const { return restored_; }

private:
    Status write_values();
    platform::OsResult<void> set_text(std::string_view name, std::string_view text) const;

    RegistrationSnapshot& snapshot_;
    const Manifest* manifest_ = nullptr;
    const MaintenanceCopyStep* maintenance_copy_ = nullptr;
    std::optional<std::filesystem::path> uninstall_program_;
    platform::RegistryKey key_;
    bool restored_ = false;
};

}  // namespace vorpa::deploy
