/*
 * Captures how an installation is registered before a change and writes that down as recovery
 * data. read_registration_state fills a RegistrationSnapshot from the uninstall key, the matching
 * legacy keys, the owned-files list and the shortcuts, and refuses when the key belongs to another
 * directory that is still in use. write_registration_snapshot comes later with the same snapshot:
 * it checks that the owned-files list is unchanged, writes the JSON document and only then sets
 * saved.
 */
#include "core/path_text.h"
#include "deploy/registration_state.h"
#include "platform/file_contents.h"
#include "core/product.h"

#include <fmt/format.h>

#include "core/json_text.h"
#include "deploy/registered_installs.h"
#include "deploy/registration_writer.h"
#include "deploy/target_checks.h"
#include "platform/file.h"
#include "platform/guarded_delete.h"
#include "platform/install_log.h"
#include "platform/path_functions.h"
#include "platform/system_queries.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;
using platform::RegistryAccess;
using platform::RegistryKey;

constexpr std::uint32_t kMaxRegistryType = platform::kRegQword;

// A value that is missing, unreadable or of a type above the highest known one gives none; the
// snapshot does not tell these cases apart.
std::optional<SavedRegistryValue> read_saved_value(const RegistryKey& key, std::string_view name) {
    auto value = key.query_value(name);
    if (!value || value->type > kMaxRegistryType) return std::nullopt;
    return std::move(*value);
}

// The legacy key of this directory, when it is one.
Result<std::optional<LegacyKeySnapshot>> legacy_key_of(const RegistryKey& uninstall_root, std::string_view name,
                                                       const fs::path& install_dir) {
    auto key = uninstall_root.open(name, RegistryAccess::Read);
    // A legacy key that cannot be opened is passed over like an absent one.
    if (!key) return std::optional<LegacyKeySnapshot>();
    auto location = read_install_location(*key);
    if (!location || !platform::same_existing_path(*location, install_dir)) return std::optional<LegacyKeySnapshot>();
    auto values = key->values();
    // From here the key is known to belong to this directory, so unreadable values stop the task:
    // a snapshot without them could not restore the key.
    if (!values) return fail(fmt::format("无法保存旧安装登记 {}", values.error().text()));
    LegacyKeySnapshot snapshot{std::string(name), {}};
    for (auto& [value_name, value] : *values) snapshot.values.emplace_back(std::move(value_name), std::move(value));
    return std::optional<LegacyKeySnapshot>(std::move(snapshot));
}

}  // namespace

Result<RegistrationSnapshot> read_registration_state(const fs::path& install_dir, bool allow_replace) {
    RegistrationSnapshot snapshot;
    snapshot.install_root = install_dir;
    auto root = platform::create_registry_key(platform::RegistryHive::CurrentUser, kUninstallRoot);
    if (!root) return fail(fmt::format("无法打开当前用户安装登记 {}", root.error().text()));
    // The root stays open inside the snapshot, and the main and legacy keys are opened beneath it.
    snapshot.uninstall_root = std::move(*root);

    bool key_existed = false;
    std::optional<fs::path> registered_start_menu;
    std::optional<fs::path> registered_desktop;
    std::optional<fs::path> previous_dir;
    auto key = snapshot.uninstall_root.open(kUninstallKey, RegistryAccess::Read);
    // Only absence counts as unregistered. Any other error stops here, since going on would treat
    // an existing registration as none.
    if (!key && !key.error().not_found()) return fail(fmt::format("无法读取现有安装登记 {}", key.error().text()));
    if (key) {
        key_existed = true;
        auto location = key->query_text("InstallLocation");
        // Without a recorded location nothing shows whose registration this is, so it is not
        // touched.
        if (!location) return fail("现有登记缺少可核对的安装路径");
        const fs::path registered_dir = path_from_utf8(*location);
        if (!same_install_dir(registered_dir, install_dir)) {
            static constexpr const char* kOtherDirectory = "另一个安装目录已有当前用户维护登记，请选择该目录";
            if (!allow_replace) return fail(kOtherDirectory);
            // A takeover needs all three checks on the other directory to pass: a valid install
            // path, the install marker check, and no program files left. An error in any of them
            // ends the read.
            VORPA_TRY(validate_install_dir(registered_dir));
            VORPA_TRY(check_missing_install_marker(registered_dir));
            VORPA_ASSIGN_OR_RETURN(bool absent, program_files_absent(registered_dir));
            if (!absent) return fail(kOtherDirectory);
            // Nothing of the product is left there: the registration is abandoned and taken over.
            snapshot.replaces_other_registration = true;
            // Handed to both shortcut searches below, along with install_dir, because existing
            // shortcuts may still belong to the abandoned directory.
            previous_dir = registered_dir;
        }

        auto start_menu = key->query_text("StartMenuShortcut");
        if (start_menu) {
            registered_start_menu = path_from_utf8(*start_menu);
        } else if (start_menu.error().not_found()) {
            // A registration without this value is taken to use the default shortcut path; a value
            // that exists but cannot be read is an error.
            VORPA_ASSIGN_OR_RETURN(registered_start_menu, platform::start_menu_shortcut_path());
        } else {
            return fail(fmt::format("无法读取开始菜单快捷方式登记 {}", start_menu.error().text()));
        }
        // Unlike the start menu value, a desktop value that cannot be read is simply treated as
        // not registered.
        if (auto desktop = key->query_text("DesktopShortcut")) registered_desktop = path_from_utf8(*desktop);

        std::vector<std::pair<std::string, std::optional<SavedRegistryValue>>> values;
        // Each name gets an entry even when its value is none, so the list keeps its fixed length
        // and order.
        for (std::string_view name : kSnapshotValueNames) values.emplace_back(std::string(name), read_saved_value(*key, name));
        snapshot.registry_values = std::move(values);
    }

    VORPA_ASSIGN_OR_RETURN(snapshot.owned_files, platform::read_file_if_exists(install_dir / path_from_utf8(kOwnedFilesName)));

    for (std::string_view name : LEGACY_UNINSTALL_KEYS) {
        VORPA_ASSIGN_OR_RETURN(auto legacy, legacy_key_of(snapshot.uninstall_root, name, install_dir));
        if (legacy) snapshot.legacy_keys.push_back(std::move(*legacy));
    }

    VORPA_ASSIGN_OR_RETURN(auto default_start_menu, platform::start_menu_shortcut_path());
    // With only legacy keys present no shortcut path was read, so the default one counts as
    // registered.
    if (!key_existed && !snapshot.legacy_keys.empty()) registered_start_menu = default_start_menu;
    // A root path is its own parent, so this also rejects a shortcut path that has no real folder
    // to search.
    if (!default_start_menu.has_parent_path() || default_start_menu.parent_path() == default_start_menu)
        return fail("开始菜单路径无效");
    VORPA_ASSIGN_OR_RETURN(snapshot.start_menu, find_app_shortcuts(default_start_menu.parent_path(), install_dir,
                                                                   registered_start_menu, previous_dir));

    // Without a desktop the registration still goes on, only without a desktop shortcut.
    auto desktop_folder = platform::known_folder_path(platform::KnownFolder::Desktop, "无法定位当前用户的桌面");
    if (!desktop_folder) {
        platform::append_install_log(desktop_folder.error());
    } else {
        auto desktop = find_app_shortcuts(*desktop_folder, install_dir, registered_desktop, previous_dir);
        // A failed desktop search is logged and leaves the desktop slot empty, whereas a failed
        // start menu search above ends the read.
        if (!desktop) platform::append_install_log(desktop.error());
        else snapshot.desktop = std::move(*desktop);
    }
    snapshot.saved = false;
    return snapshot;
}

std::string snapshot_registry_value(const SavedRegistryValue& value) {
    std::string out = "{\"bytes\":";
    json::append_json_bytes(out, value.bytes);
    out += fmt::format(",\"type\":{}}}", value.type);
    return out;
}

std::string snapshot_file_entry(const ShortcutRecord& record) {
    std::string out = "{\"bytes\":";
    // null records that there were no bytes, which differs from an empty file, written as an empty
    // array.
    if (record.bytes) json::append_json_bytes(out, *record.bytes);
    else out += "null";
    out += ",\"path\":";
    json::append_json_string(out, path_to_utf8(record.path));
    out += '}';
    return out;
}

// Keys are appended by hand in byte order, so a new field has to be inserted at its sorted place.
// Missing parts are written as null and their key stays in the document.
std::string registration_snapshot_json(const RegistrationSnapshot& snapshot) {
    auto slot = [](const std::optional<ShortcutRecord>& record) {
        return record ? snapshot_file_entry(*record) : std::string("null");
    };
    std::string out = "{\"desktop\":";
    out += slot(snapshot.desktop);
    out += ",\"install_root\":";
    json::append_json_string(out, path_to_utf8(snapshot.install_root));
    out += ",\"legacy_keys\":[";
    for (std::size_t i = 0; i < snapshot.legacy_keys.size(); ++i) {
        const auto& legacy = snapshot.legacy_keys[i];
        if (i) out += ',';
        // Each legacy key becomes a pair of its name and a list of name and value pairs, such as
        // ["K",[["V",{"bytes":[1,0],"type":3}]]].
        out += '[';
        json::append_json_string(out, legacy.name);
        out += ",[";
        for (std::size_t v = 0; v < legacy.values.size(); ++v) {
            if (v) out += ',';
            out += '[';
            json::append_json_string(out, legacy.values[v].first);
            out += ',';
            out += snapshot_registry_value(legacy.values[v].second);
            out += ']';
        }
        out += "]]";
    }
    out += "],\"receipt\":";
    if (snapshot.owned_files) json::append_json_bytes(out, *snapshot.owned_files);
    else out += "null";
    out += ",\"registry_key\":";
    json::append_json_string(out, kUninstallKey);
    out += ",\"registry_root\":";
    json::append_json_string(out, kUninstallRoot);
    out += ",\"registry_values\":";
    // null for the whole list means the uninstall key did not exist; null inside the list means
    // the key existed but that one value was not captured.
    if (!snapshot.registry_values) {
        out += "null";
    } else {
        out += '[';
        for (std::size_t i = 0; i < snapshot.registry_values->size(); ++i) {
            const auto& [name, value] = (*snapshot.registry_values)[i];
            if (i) out += ',';
            out += '[';
            json::append_json_string(out, name);
            out += ',';
            out += value ? snapshot_registry_value(*value) : std::string("null");
            out += ']';
        }
        out += ']';
    }
    out += ",\"start_menu\":";
    out += slot(snapshot.start_menu);
    out += '}';
    return out;
}

Status write_registration_snapshot(RegistrationSnapshot& snapshot, const fs::path& directory) {
    // The list is read again right before writing, and a file that appeared or vanished since the
    // snapshot counts as a change too.
    VORPA_ASSIGN_OR_RETURN(auto owned_files, platform::read_file_if_exists(snapshot.install_root / path_from_utf8(kOwnedFilesName)));
    // A rollback must never write back a list older than the one on disk.
    if (owned_files != snapshot.owned_files) return fail("安装文件登记已变化，请重试");
    const std::string document = registration_snapshot_json(snapshot);

    // CreateNew makes this fail when a snapshot file is already there, so earlier recovery data is
    // not overwritten. Others may read the file while it is open, but not write to it.
    auto file = platform::File::open(directory / path_from_utf8(kRegistrationSnapshotName),
                                     {.access = platform::kAccessRead | platform::kAccessWrite,
                                      .share = platform::kShareRead,
                                      .disposition = platform::Disposition::CreateNew});
    if (!file) return fail(fmt::format("创建安装登记恢复资料失败 {}", file.error().text()));
    auto written = file->write_all(document);
    if (!written) return fail(fmt::format("写入安装登记恢复资料失败 {}", written.error().text()));
    auto flushed = file->flush();
    if (!flushed) return fail(fmt::format("保存安装登记恢复资料失败 {}", flushed.error().text()));
    // Set only after the flush succeeded; a failure above leaves it false even though a partial
    // file may remain in the directory.
    snapshot.saved = true;
    (void)file->close();
    return {};
}

}  // namespace vorpa::deploy
