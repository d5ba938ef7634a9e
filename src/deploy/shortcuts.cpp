/*
 * Finds, creates, removes and restores one shortcut slot in a folder. Finding yields a record with
 * the slot's path and the bytes there, or no record if no slot can be used. Creating and removing
 * note in that record what they did, and restoring reads the note to put the old state back. Files
 * are deleted only while they still hold the expected bytes, so a link that somebody else changed
 * survives. The original bytes must therefore stay in the record until restoring is no longer
 * needed.
 */
#include "core/product.h"
#include "core/path_text.h"
#include "platform/file_contents.h"
#include "deploy/shortcuts.h"

#include <fmt/format.h>

#include "core/unicode_case.h"
#include "deploy/registered_installs.h"
#include "deploy/registration_state.h"
#include "platform/file.h"
#include "platform/file_moves.h"
#include "platform/guarded_delete.h"
#include "platform/job_dir.h"
#include "platform/path_functions.h"
#include "platform/shell_link.h"
#include "platform/system_queries.h"
#include "platform/unique_dir.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;
using platform::EntryType;

// A link this installer wrote is a few hundred bytes; reading the work file is bounded anyway.
constexpr std::uint64_t kMaxShortcutBytes = 4 * 1024 * 1024;


// A registered path counts only if it lies directly in this folder and has one of the two shortcut
// names, compared exactly. Otherwise a registry value could steer the installer to some other
// file.
bool registered_path_counts(const fs::path& registered, const fs::path& folder) {
    if (!registered.has_filename() || !platform::same_existing_path(registered.parent_path(), folder)) return false;
    const std::string name = path_to_utf8(registered.filename());
    return is_valid_utf8(name) && (name == kShortcutName || name == kSecondShortcutName);
}

ShortcutRecord found_slot(fs::path path, std::optional<std::string> bytes, bool targets_previous_dir) {
    ShortcutRecord record;
    record.path = std::move(path);
    record.bytes = std::move(bytes);
    record.targets_previous_dir = targets_previous_dir;
    return record;
}

// No original bytes means the slot was empty, so leaving it empty is the restored state.
Status publish_back(const ShortcutRecord& record) {
    if (!record.bytes) return {};
    return platform::publish_shortcut_file(record.path, *record.bytes);
}

}  // namespace

Result<std::optional<ShortcutRecord>> find_app_shortcuts(const fs::path& folder, const fs::path& install_dir,
                                                         const std::optional<fs::path>& registered,
                                                         const std::optional<fs::path>& previous_dir) {
    const bool registered_counts = registered && registered_path_counts(*registered, folder);
    std::vector<fs::path> candidates;
    // The registered path goes first so that it is preferred. It can occur again below under its
    // fixed name.
    if (registered_counts) candidates.push_back(*registered);
    candidates.push_back(folder / path_from_utf8(kShortcutName));
    candidates.push_back(folder / path_from_utf8(kSecondShortcutName));

    for (const fs::path& candidate : candidates) {
        // Compared by path, not by position in the list, so a repeated registered path is
        // recognised both times.
        const bool is_registered = registered_counts && same_install_dir(candidate, *registered);
        auto type = platform::entry_type(candidate);
        if (!type) continue;
        // The first free name ends the search and becomes an empty slot. If a foreign file holds
        // the first name and the second is free, the second is used.
        if (*type == EntryType::Missing) return std::optional<ShortcutRecord>(found_slot(candidate, std::nullopt, false));
        // Directories, links and anything else that is not a plain file are never ours.
        if (*type != EntryType::File) continue;

        // Held with read sharing only, so that nobody changes or deletes it while it is examined.
        auto held = platform::File::open(candidate, {.access = platform::kAccessRead, .share = platform::kShareRead,
                                                     .disposition = platform::Disposition::OpenExisting,
                                                     .follow_links = false});
        if (!held) continue;
        bool targets_previous_dir = false;
        // Only the registered link may count as the previous directory's, because that mark later
        // allows create_shortcut to replace it. A link to neither directory is passed over for the
        // next name.
        if (previous_dir && is_registered && read_shortcut_target(candidate, *previous_dir)) {
            targets_previous_dir = true;
        } else if (read_shortcut_target(candidate, install_dir)) {
            // A link to this installation that the registration does not name is left alone.
            if (!is_registered) return std::optional<ShortcutRecord>();
        } else {
            continue;
        }
        // Read while held is still open, so the bytes belong to the same link whose target was
        // just examined.
        VORPA_ASSIGN_OR_RETURN(auto bytes, platform::read_file_if_exists(candidate));
        return std::optional<ShortcutRecord>(found_slot(candidate, std::move(bytes), targets_previous_dir));
    }
    // Each name is taken by something else, so there is no slot to use.
    return std::optional<ShortcutRecord>();
}

// A link matches when its target is named like the program, ignoring ASCII case, and lies directly
// in dir. Any failure to load or decode it counts as no match, so an unreadable link is treated as
// foreign.
bool read_shortcut_target(const fs::path& link, const fs::path& dir) {
    // COM must be initialised before the link is loaded, and the apartment has to last as long as
    // the call.
    auto apartment = platform::init_com_apartment();
    if (!apartment) return false;
    auto loaded = platform::load_shell_link(link);
    if (!loaded) return false;
    const fs::path& target = loaded->target;
    if (!target.has_filename()) return false;
    const std::string name = path_to_utf8(target.filename());
    if (!is_valid_utf8(name) || !equals_ignoring_ascii_case(name, kProgramName)) return false;
    return same_install_dir(target.parent_path(), dir);
}

// Handles three cases: a link to this installation is only confirmed, a link to the previous
// directory is replaced, and an empty slot is filled. The new link is built completely in a work
// directory before the slot is touched.
Status create_shortcut(ShortcutRecord& record, const fs::path& install_dir) {
    if (record.bytes && !record.targets_previous_dir) {
        // The slot already holds this installation's link: confirm it, write nothing.
        VORPA_ASSIGN_OR_RETURN(auto now, platform::read_file_if_exists(record.path));
        // A link that has vanished differs from the recorded bytes too and fails the same way. The
        // change stays Untouched.
        if (now != record.bytes) return fail(fmt::format("快捷方式已变化 {}", path_to_utf8(record.path)));
        return {};
    }

    if (!record.path.has_filename() || !record.path.has_parent_path()) return fail("快捷方式路径无效");
    VORPA_ASSIGN_OR_RETURN(auto work_path, platform::create_unique_dir(record.path.parent_path(), ".vorpa-shortcut"));
    platform::JobDir work(std::move(work_path));
    const fs::path work_file = work / "desktop.lnk";
    {
        // The scope closes the link and the COM apartment before the saved file is read back.
        auto apartment = platform::init_com_apartment();
        if (!apartment) return fail(fmt::format("无法创建快捷方式 {}", apartment.error().hresult_text()));
        platform::ShellLink link;
        link.target = install_dir / path_from_utf8(kProgramName);
        link.working_directory = install_dir;
        auto saved = platform::save_shell_link(work_file, link);
        if (!saved) return fail(fmt::format("无法创建快捷方式 {}", saved.error().hresult_text()));
    }
    std::string bytes;
    {
        auto file = platform::File::open(work_file, {.access = platform::kAccessRead, .share = platform::kShareRead,
                                                     .follow_links = false});
        if (!file) return fail(fmt::format("读取快捷方式失败 {}", file.error().text()));
        auto read = file->read_all(kMaxShortcutBytes);
        if (!read) return fail(fmt::format("读取快捷方式失败 {}", read.error().text()));
        bytes = std::move(*read);
    }
    // Only the bytes in memory are needed from here on.
    work.reset();

    if (record.bytes) {
        // The replaced registration's link to its own directory: only while it is unchanged.
        VORPA_ASSIGN_OR_RETURN(bool deleted, platform::delete_if_unchanged(record.path, *record.bytes));
        if (!deleted) return fail(fmt::format("快捷方式已变化 {}", path_to_utf8(record.path)));
        // Noted before publishing: if the next call fails, restore_shortcut sees Removed and puts
        // the old link back.
        record.change = ShortcutChange{ShortcutChangeKind::Removed, {}};
    }
    VORPA_TRY(platform::publish_shortcut_file(record.path, bytes));
    // The published bytes are kept because restore_shortcut deletes the new link only if it still
    // matches them. record.bytes keeps the original.
    record.change = ShortcutChange{ShortcutChangeKind::Published, std::move(bytes)};
    return {};
}

Status remove_shortcut_if_unchanged(ShortcutRecord& record) {
    if (!record.bytes) return {};
    VORPA_ASSIGN_OR_RETURN(bool deleted, platform::delete_if_unchanged(record.path, *record.bytes));
    // A link that no longer matches stays, and this still returns success. Its change remains
    // Untouched, so a later restore does nothing to it.
    if (deleted) record.change = ShortcutChange{ShortcutChangeKind::Removed, {}};
    return {};
}

// Works from the noted change: Untouched needs nothing, Removed publishes the original bytes
// again, and Published first takes away the new link.
Status restore_shortcut(const std::optional<ShortcutRecord>& record) {
    if (!record) return {};
    switch (record->change.kind) {
        case ShortcutChangeKind::Untouched:
            return {};
        case ShortcutChangeKind::Removed:
            return publish_back(*record);
        case ShortcutChangeKind::Published:
            break;
    }
    VORPA_ASSIGN_OR_RETURN(bool deleted, platform::delete_if_unchanged(record->path, record->change.published));
    if (deleted) return publish_back(*record);
    // The slot was empty before: whatever is there now stays.
    if (!record->bytes) return {};
    // The new link was not deleted, so it is either gone or replaced. If the path is empty the
    // original can return; otherwise the other file is kept and reported.
    VORPA_ASSIGN_OR_RETURN(auto now, platform::read_file_if_exists(record->path));
    if (!now) return publish_back(*record);
    return fail(fmt::format("快捷方式已被替换，原快捷方式保存在恢复资料中 {}", path_to_utf8(record->path)));
}

}  // namespace vorpa::deploy
