#pragma once
// The current user's registration of an installation as found before a change, saved as
// registration-before.json in the recovery data, and put back when the change fails.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "deploy/registered_installs.h"
#include "deploy/shortcuts.h"
#include "platform/registry.h"

namespace vorpa::deploy {

inline constexpr std::string_view kRegistrationSnapshotName = "registration-before.json";
// The values of the uninstall key that a snapshot keeps, in this order.
inline constexpr std::string_view kSnapshotValueNames[] = {
    "DisplayName", "DisplayVersion",   "InstallLocation",   "DisplayIcon",          "UninstallString",
    "Publisher",   "DesktopShortcut", "StartMenuShortcut", "UninstallEntrySha256",
};

// A registry value as stored: its type number (0 to 11) and raw data.
using SavedRegistryValue = platform::RegistryValue;

struct LegacyKeySnapshot {
    std::string name;
    std::vector<std::pair<std::string, SavedRegistryValue>> values;  // in enumeration order
};

struct RegistrationSnapshot {
    std::filesystem::path install_root;
    // Only the legacy keys that name this directory.
    std::vector<LegacyKeySnapshot> legacy_keys;
    // None when the uninstall key did not exist; else the nine kSnapshotValueNames in order,
    // each with its value or none when it was missing or unreadable.
    std::optional<std::vector<std::pair<std::string, std::optional<SavedRegistryValue>>>> registry_values;
    std::optional<ShortcutRecord> start_menu;
    std::optional<ShortcutRecord> desktop;
    // The bytes of the owned-files list; none when the file did not exist.
    std::optional<std::string> owned_files;
    // The current user's Uninstall key, opened with all access.
    platform::RegistryKey uninstall_root;
    // The uninstall key named another, abandoned directory, whose registration is taken over.
    bool replaces_other_registration = false;
    // Set once registration-before.json is on disk; only then is there anything to restore.
    bool saved = false;
};

// Captures the registration of install_dir before a change. allow_replace (install or repair)
// lets an abandoned registration of another directory be taken over; an uninstall never does.
Result<RegistrationSnapshot> read_registration_state(const std::filesystem::path& install_dir, bool allow_replace);

// Writes registration-before.json (created new, flushed) into directory and sets `saved`.
// Refuses when the owned-files list changed since the snapshot was read.
Status write_registration_snapshot(RegistrationSnapshot& snapshot, const std::filesystem::path& directory);

// The document of write_registration_snapshot: compact JSON, keys in byte order.
std::string registration_snapshot_json(const RegistrationSnapshot& snapshot);
// {"bytes":[...],"type":n}
std::string snapshot_registry_value(const SavedRegistryValue& value);
// {"bytes":null or [...],"path":"..."}
std::string snapshot_file_entry(const ShortcutRecord& record);

// Puts the owned-files list, the shortcuts, the uninstall key and the legacy keys back as the
// snapshot found them (nothing while `saved` is false): the undo of the registration steps
// (registration_steps.h). Every area is tried; the one message lists what was not put back.
Status restore_registration(RegistrationSnapshot& snapshot);

}  // namespace vorpa::deploy
