/*
 * Registers the product for uninstalling, or removes that registration, and can reverse either.
 * The constructor used decides the direction: with a manifest, apply writes the values one by one
 * through key_, otherwise it deletes the key. Both directions share the registration snapshot,
 * which must hold the earlier state before apply runs, because undo works from it alone.
 */
#include "deploy/uninstall_key_step.h"

#include <fmt/format.h>

#include "core/path_text.h"
#include "core/product.h"
#include "deploy/maintenance_copy_step.h"
#include "deploy/registration_writer.h"
#include "platform/file_contents.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;

fs::path named(const fs::path& dir, std::string_view name) { return dir / path_from_utf8(name); }

}  // namespace

platform::OsResult<void> UninstallKeyStep::set_text(std::string_view name, std::string_view text) const {
    return key_.set_value(name, platform::registry_text_value(text));
}

Status UninstallKeyStep::apply() {
    // Only the release constructor sets manifest_, together with maintenance_copy_, so a null here
    // means uninstall.
    if (!manifest_) {
        auto deleted = delete_uninstall_key(snapshot_.uninstall_root);
        if (!deleted) return fail(fmt::format("注销应用失败 {}", deleted.error().text()));
        return {};
    }
    return write_values();
}

Status UninstallKeyStep::write_values() {
    auto key = snapshot_.uninstall_root.create(kUninstallKey);
    if (!key) return fail(fmt::format("登记安装失败 {}", key.error().text()));
    // Kept in the member before any value is written, since set_text writes through it and key()
    // hands it to later steps.
    key_ = std::move(*key);
    // The quotes in UninstallString keep a path with spaces as one argument, as in "C:\A B\x.exe"
    // --uninstall.
    const std::string table[][2] = {
        {"DisplayName", std::string(kDisplayName)},
        {"DisplayVersion", manifest_->version},
        {"InstallLocation", path_to_utf8(snapshot_.install_root)},
        {"DisplayIcon", path_to_utf8(named(snapshot_.install_root, kProgramName))},
        {"UninstallString", fmt::format("\"{}\" --uninstall", path_to_utf8(maintenance_copy_->path()))},
        {"Publisher", std::string(kPublisher)},
    };
    for (const auto& [name, text] : table) {
        auto written = set_text(name, text);
        // Values already written stay in the key at this point; taking them back is left to undo.
        if (!written) return fail(fmt::format("登记 {} 失败 {}", name, written.error().text()));
    }

    // With no program the empty digest is still written, so a digest from an earlier release
    // cannot survive.
    std::string digest;
    if (uninstall_program_) {
        VORPA_ASSIGN_OR_RETURN(digest, platform::hash_file_hex(*uninstall_program_));
    }
    if (auto written = set_text("UninstallEntrySha256", digest); !written)
        return fail(fmt::format("无法登记目录卸载程序：{}", written.error().text()));

    const std::string start_menu_path = snapshot_.start_menu ? path_to_utf8(snapshot_.start_menu->path) : std::string();
    if (auto written = set_text("StartMenuShortcut", start_menu_path); !written)
        return fail(fmt::format("无法登记开始菜单快捷方式 {}", written.error().text()));
    return {};
}

void UninstallKeyStep::undo(std::vector<std::string>& errors) {
    const platform::RegistryKey& root = snapshot_.uninstall_root;
    restored_ = false;
    // No values in the snapshot means there was no key. Not found counts as success, as apply may
    // have failed before creating it.
    if (!snapshot_.registry_values) {
        auto deleted = delete_uninstall_key(root);
        if (!deleted && !deleted.error().not_found()) {
            errors.push_back(deleted.error().text());
            return;
        }
        restored_ = true;
        return;
    }
    // Opens the key afresh instead of using key_, which is never set on uninstall. The first
    // failure ends the restore and leaves restored_ false.
    auto restore_values = [&]() -> platform::OsResult<void> {
        auto key = root.create(kUninstallKey);
        if (!key) return fail(key.error());
        for (const auto& [name, value] : *snapshot_.registry_values) {
            if (value) {
                VORPA_TRY(key->set_value(name, *value));
            } else {
                auto deleted = key->delete_value(name);
                if (!deleted && !deleted.error().not_found()) return deleted;
            }
        }
        return {};
    };
    if (auto restored = restore_values(); !restored) {
        errors.push_back(restored.error().text());
        return;
    }
    restored_ = true;
}

}  // namespace vorpa::deploy
