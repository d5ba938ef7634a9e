/*
 * Deletes the legacy keys listed in the registration snapshot and recreates them from it on undo,
 * which relies on the uninstall key's undo having run first.
 */
#include "deploy/legacy_keys_step.h"

#include <fmt/format.h>

#include "deploy/uninstall_key_step.h"

namespace vorpa::deploy {

Status LegacyKeysStep::apply() {
    if (change_ == Change::Keep) return {};
    for (const LegacyKeySnapshot& legacy : snapshot_.legacy_keys) {
        // Stops at the first failure: if the second of three keys fails, the first is already gone
        // and only undo brings it back.
        auto deleted = snapshot_.uninstall_root.delete_subkey(legacy.name);
        if (!deleted) return fail(fmt::format("移除同路径的旧安装登记失败 {}", deleted.error().text()));
    }
    return {};
}

void LegacyKeysStep::undo(std::vector<std::string>& errors) {
    if (!uninstall_key_.restored()) return;
    auto restore_legacy = [&]() -> platform::OsResult<void> {
        for (const auto& legacy : snapshot_.legacy_keys) {
            auto key = snapshot_.uninstall_root.create(legacy.name);
            if (!key) return fail(key.error());
            for (const auto& [name, value] : legacy.values) VORPA_TRY(key->set_value(name, value));
        }
        return {};
    };
    if (auto restored = restore_legacy(); !restored) errors.push_back(restored.error().text());
}

}  // namespace vorpa::deploy
