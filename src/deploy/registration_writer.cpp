#include "core/path_text.h"
#include "deploy/registration_writer.h"
#include "platform/file_contents.h"
#include "core/product.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_text.h"
#include "core/unicode_case.h"
#include "deploy/target_checks.h"
#include "platform/data_dirs.h"
#include "platform/file.h"
#include "platform/file_attributes.h"
#include "platform/guarded_delete.h"
#include "platform/install_log.h"
#include "platform/job_dir.h"
#include "platform/maintenance_program.h"
#include "platform/path_functions.h"
#include "transaction/path_safety.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;
using platform::OsError;
using platform::RegistryKey;

constexpr std::string_view kCorruptOwnedList = "安装文件登记已损坏";

bool is_program_path(std::string_view path) {
    return path == kProgramName || path == "full_hashes.json" || path == "patch_manifest.json" ||
           path.starts_with("resources/");
}

fs::path named(const fs::path& dir, std::string_view name) { return dir / path_from_utf8(name); }

// Steps 5 to 9 of the maintenance copy: stage the running installer and rename it onto the
// target, clearing a read-only target for one retry.
Status stage_and_replace(const fs::path& installer, const fs::path& staged, const fs::path& target) {
    auto copied = platform::copy_file_keeping_attributes(installer, staged);
    if (!copied) return fail(fmt::format("无法暂存维护程序 {}", copied.error().text()));
    auto staged_attributes = platform::file_attributes(staged, true);
    if (!staged_attributes) return fail(fmt::format("无法检查暂存维护程序 {}", staged_attributes.error().text()));
    if (*staged_attributes & platform::kFileAttributeReadOnly) {
        // The new copy must not carry the attribute that would block the next replacement.
        auto cleared = platform::set_read_only_attribute(staged, false);
        if (!cleared) return fail(fmt::format("无法清除暂存维护程序的只读属性 {}", cleared.error().text()));
    }

    auto renamed = platform::rename_replace(staged, target);
    if (renamed) return {};
    const OsError& first = renamed.error();
    auto target_attributes = platform::file_attributes(target, false);
    const bool retry = first.kind == OsError::Kind::AccessDenied && target_attributes &&
                       (*target_attributes & platform::kFileAttributeReadOnly);
    if (!retry) return fail(fmt::format("无法保存维护程序 {}", first.text()));

    {
        VORPA_ASSIGN_OR_RETURN(auto old_copy, platform::open_maintenance_program(target));
        auto info = old_copy.info();
        if (!info) return fail(fmt::format("无法读取维护程序属性 {}", info.error().text()));
        auto cleared = old_copy.set_read_only(false);
        if (!cleared) return fail(fmt::format("无法临时清除旧维护程序的只读属性 {}", cleared.error().text()));
    }
    auto second = platform::rename_replace(staged, target);
    if (second) return {};

    // Put the old copy's attribute back before reporting.
    auto reopened = platform::open_maintenance_program(target);
    if (!reopened)
        return fail(fmt::format("无法保存维护程序 {}，恢复旧维护程序属性失败 {}", second.error().text(), reopened.error()));
    auto restored = reopened->set_read_only(true);
    if (!restored)
        return fail(fmt::format("无法保存维护程序 {}，恢复旧维护程序属性失败 {}", second.error().text(),
                                restored.error().text()));
    return fail(fmt::format("无法保存维护程序 {}", second.error().text()));
}

platform::OsResult<void> set_text(const RegistryKey& key, std::string_view name, std::string_view text) {
    return key.set_value(name, platform::registry_text_value(text));
}

}  // namespace

std::string install_ownership_json(const InstallOwnership& ownership) {
    std::string out = "{\"product_id\":";
    json::append_json_string(out, ownership.product_id);
    out += ",\"version\":";
    json::append_json_string(out, ownership.version);
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < ownership.paths.size(); ++i) {
        if (i) out += ',';
        json::append_json_string(out, ownership.paths[i]);
    }
    out += "]}";
    return out;
}

std::vector<std::string> merge_owned_paths(std::vector<std::string> earlier, const Manifest& manifest) {
    for (const ReleaseFile& file : manifest.files) {
        std::erase_if(earlier, [&](const std::string& listed) { return equals_ignoring_ascii_case(listed, file.path); });
        earlier.push_back(file.path);
    }
    return earlier;
}

Result<std::vector<std::string>> read_install_ownership(std::string_view bytes) {
    // Unknown keys are ignored whatever they hold, repeated ones included; the three fields
    // themselves must each occur once.
    json::Limits limits;
    limits.max_bytes = std::max<std::size_t>(bytes.size(), limits.max_bytes);
    limits.refuse_duplicate_keys = false;
    auto document = json::parse_strict(bytes, limits);
    if (!document) return fail(std::string(kCorruptOwnedList));
    static constexpr std::string_view kFields[] = {"product_id", "version", "paths"};
    auto fields = json::record_fields(*document, kFields);
    if (!fields) return fail(std::string(kCorruptOwnedList));
    const std::string* product_id = json::as_string(*(*fields)[0]);
    const std::string* version = json::as_string(*(*fields)[1]);
    const json::Value& paths_value = *(*fields)[2];
    if (!product_id || !version || paths_value.kind != json::Value::Kind::Array) return fail(std::string(kCorruptOwnedList));
    std::vector<std::string> paths;
    for (const json::Value& item : paths_value.items) {
        const std::string* path = json::as_string(item);
        if (!path) return fail(std::string(kCorruptOwnedList));
        paths.push_back(*path);
    }

    if (*product_id != kProductId) return fail("安装登记的产品标识不符");
    for (const std::string& path : paths) {
        if (!is_program_path(path)) return fail("安装登记包含非程序文件");
        VORPA_TRY(transaction::validate_file_path(path));
    }
    return paths;
}

Result<fs::path> replace_maintenance_copy() {
    VORPA_ASSIGN_OR_RETURN(auto data_dir, platform::installer_data_dir());
    const fs::path target = named(data_dir, kMaintenanceProgramName);
    auto installer = platform::current_executable_path();
    if (!installer) return fail(fmt::format("无法定位维护程序 {}", installer.error().text()));
    // A repair started from the maintenance copy itself keeps it as it is.
    if (platform::same_existing_path(*installer, target)) return target;

    VORPA_ASSIGN_OR_RETURN(auto job, platform::create_job_dir());
    const fs::path staged = job / path_from_utf8(kStagedMaintenanceName);
    auto replaced = stage_and_replace(*installer, staged, target);
    if (!replaced) {
        platform::append_install_log(fmt::format("替换维护程序失败 {}，暂存文件属性 {}，目标文件属性 {}", replaced.error(),
                                                 platform::describe_file_attributes(staged),
                                                 platform::describe_file_attributes(target)));
        return fail(std::move(replaced).error());
    }
    return target;
}

Status write_registration(RegistrationSnapshot& snapshot, const Manifest& manifest,
                          const std::optional<fs::path>& uninstall_program) {
    std::vector<std::string> earlier;
    if (snapshot.owned_files) {
        VORPA_ASSIGN_OR_RETURN(earlier, read_install_ownership(*snapshot.owned_files));
    }
    InstallOwnership ownership{std::string(kProductId), manifest.version, merge_owned_paths(std::move(earlier), manifest)};
    const std::string owned_list = install_ownership_json(ownership);

    VORPA_ASSIGN_OR_RETURN(auto maintenance_copy, replace_maintenance_copy());

    auto saved = platform::write_file_flushed(named(snapshot.install_root, kOwnedFilesName), owned_list);
    if (!saved) return fail(fmt::format("保存安装文件登记失败 {}", saved.error().text()));

    if (snapshot.start_menu) VORPA_TRY(create_shortcut(*snapshot.start_menu, snapshot.install_root));

    auto key = snapshot.uninstall_root.create(kUninstallKey);
    if (!key) return fail(fmt::format("登记安装失败 {}", key.error().text()));
    const std::string table[][2] = {
        {"DisplayName", std::string(kDisplayName)},
        {"DisplayVersion", manifest.version},
        {"InstallLocation", path_to_utf8(snapshot.install_root)},
        {"DisplayIcon", path_to_utf8(named(snapshot.install_root, kProgramName))},
        {"UninstallString", fmt::format("\"{}\" --uninstall", path_to_utf8(maintenance_copy))},
        {"Publisher", std::string(kPublisher)},
    };
    for (const auto& [name, text] : table) {
        auto written = set_text(*key, name, text);
        if (!written) return fail(fmt::format("登记 {} 失败 {}", name, written.error().text()));
    }

    std::string digest;
    if (uninstall_program) {
        VORPA_ASSIGN_OR_RETURN(digest, platform::hash_file_hex(*uninstall_program));
    }
    if (auto written = set_text(*key, "UninstallEntrySha256", digest); !written)
        return fail(fmt::format("无法登记目录卸载程序：{}", written.error().text()));

    const std::string start_menu_path = snapshot.start_menu ? path_to_utf8(snapshot.start_menu->path) : std::string();
    if (auto written = set_text(*key, "StartMenuShortcut", start_menu_path); !written)
        return fail(fmt::format("无法登记开始菜单快捷方式 {}", written.error().text()));

    if (snapshot.replaces_other_registration) {
        auto deleted = key->delete_value("DesktopShortcut");
        if (!deleted && !deleted.error().not_found())
            return fail(fmt::format("无法清理旧的桌面快捷方式登记 {}", deleted.error().text()));
    }

    if (snapshot.desktop) {
        auto created = create_shortcut(*snapshot.desktop, snapshot.install_root);
        if (created) {
            if (auto written = set_text(*key, "DesktopShortcut", path_to_utf8(snapshot.desktop->path)); !written)
                return fail(fmt::format("无法登记桌面快捷方式 {}", written.error().text()));
        } else if (snapshot.desktop->change.kind == ShortcutChangeKind::Untouched) {
            // Nothing changed on the desktop: the installation goes on without that shortcut.
            platform::append_install_log(created.error());
        } else {
            return created;
        }
    }

    for (const LegacyKeySnapshot& legacy : snapshot.legacy_keys) {
        auto deleted = snapshot.uninstall_root.delete_subkey(legacy.name);
        if (!deleted) return fail(fmt::format("移除同路径的旧安装登记失败 {}", deleted.error().text()));
    }
    return {};
}

Status remove_registration(RegistrationSnapshot& snapshot, bool residual_only) {
    if (!residual_only) {
        auto removed = platform::remove_file_if_present(named(snapshot.install_root, kOwnedFilesName));
        if (!removed) return fail(fmt::format("移除安装文件登记失败 {}", removed.error().text()));
    }
    if (snapshot.start_menu) VORPA_TRY(remove_shortcut_if_unchanged(*snapshot.start_menu));
    if (snapshot.desktop) VORPA_TRY(remove_shortcut_if_unchanged(*snapshot.desktop));
    auto deleted = delete_uninstall_key(snapshot.uninstall_root);
    if (!deleted) return fail(fmt::format("注销应用失败 {}", deleted.error().text()));
    return {};
}

platform::OsResult<void> delete_uninstall_key(const RegistryKey& uninstall_root) {
    return uninstall_root.delete_subkey(kUninstallKey);
}

}  // namespace vorpa::deploy
