#pragma once
// The installation's shortcuts to its vorpa.exe: one in the Start menu's Programs folder, one on
// the desktop. A shortcut file is deleted or replaced only while it still holds exactly the bytes
// found before the change or written in the same task; new files are published by a move that
// never replaces.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vorpa::deploy {

// Shortcut names in order of preference; the second one is the name of earlier releases and the
// slot used when the first is taken by somebody else's link.
inline constexpr std::string_view kShortcutName = "柏舟AI.lnk";
inline constexpr std::string_view kSecondShortcutName = "柏舟AI (Vorpa).lnk";

enum class ShortcutChangeKind {
    Untouched,  // as found
    Removed,    // the file found there was deleted; nothing new in place yet
    Published,  // the system put `published` there
};

struct ShortcutChange {
    ShortcutChangeKind kind = ShortcutChangeKind::Untouched;
    std::string published;  // the bytes of the file put in place (Published only)
};

// One slot (Start menu or desktop).
struct ShortcutRecord {
    std::filesystem::path path;         // the slot's file, existing or not
    std::optional<std::string> bytes;   // its whole content when found; none when no file was there
    ShortcutChange change;              // what this task did to the slot so far (moves forward only)
    bool targets_previous_dir = false;  // the registered link of a replaced registration, pointing there
};

// The slot of this installation in folder, or none when both names belong to somebody else.
// registered: the slot path the registration names (counts only when it lies in folder under
// one of the two names); previous_dir: the directory of a registration being replaced.
// Fails only when the bytes of an owned link cannot be read.
Result<std::optional<ShortcutRecord>> find_app_shortcuts(const std::filesystem::path& folder,
                                                         const std::filesystem::path& install_dir,
                                                         const std::optional<std::filesystem::path>& registered,
                                                         const std::optional<std::filesystem::path>& previous_dir);

// Whether the link's raw target is vorpa.exe (ASCII case ignored) in dir. Every failure reads as false.
bool read_shortcut_target(const std::filesystem::path& link, const std::filesystem::path& dir);

// Confirms a slot that already holds this installation's link, or writes a new link to
// install_dir/vorpa.exe (working directory install_dir) there, replacing only an unchanged link
// to the previous directory. Updates record.change.
Status create_shortcut(ShortcutRecord& record, const std::filesystem::path& install_dir);

// Deletes the slot's file while it still holds the recorded bytes; otherwise leaves it and succeeds.
Status remove_shortcut_if_unchanged(ShortcutRecord& record);

// Undoes what create_shortcut or remove_shortcut_if_unchanged did to the slot.
Status restore_shortcut(const std::optional<ShortcutRecord>& record);

}  // namespace vorpa::deploy
