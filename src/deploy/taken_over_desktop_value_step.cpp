/*
 * Drops one value from the uninstall key when the snapshot says another registration is being
 * replaced, and on undo writes back what the snapshot recorded. Undo has to run after the key
 * step's own undo, because it does nothing until that step reports the key as restored.
 */
#include "deploy/taken_over_desktop_value_step.h"

#include <fmt/format.h>

#include "core/product.h"
#include "deploy/uninstall_key_step.h"

namespace vorpa::deploy {

constexpr std::string_view kValueName = "DesktopShortcut";

Status TakenOverDesktopValueStep::apply() {
    if (!snapshot_.replaces_other_registration) return {};
    auto deleted = uninstall_key_.key().delete_value(kValueName);
    // A value that was never there counts as deleted; only other registry errors fail the step.
    if (!deleted && !deleted.error().not_found())
        return fail(fmt::format("无法清理旧的桌面快捷方式登记 {}", deleted.error().text()));
    return {};
}

void TakenOverDesktopValueStep::undo(std::vector<std::string>& errors) {
    // Without a key before, the key's own undo deleted it with the value.
    if (!snapshot_.replaces_other_registration || !snapshot_.registry_values || !uninstall_key_.restored()) return;
    for (const auto& [name, value] : *snapshot_.registry_values) {
        if (name != kValueName) continue;
        auto key = snapshot_.uninstall_root.create(kUninstallKey);
        if (!key) {
            errors.push_back(key.error().text());
            return;
        }
        // A recorded name without data is deleted again, and finding it already gone is no error.
        auto restored = value ? key->set_value(name, *value) : key->delete_value(name);
        if (!restored && !(!value && restored.error().not_found())) errors.push_back(restored.error().text());
    }
}

}  // namespace vorpa::deploy
