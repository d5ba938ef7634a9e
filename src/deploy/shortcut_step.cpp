/*
 * Applies and undoes one shortcut slot through the functions that work on its record, which notes
 * each change so that undo knows what to reverse. An empty slot makes both directions a no-op.
 */
#include "deploy/shortcut_step.h"

#include <fmt/format.h>

#include "core/path_text.h"
#include "deploy/uninstall_key_step.h"
#include "platform/install_log.h"

namespace vorpa::deploy {

Status ShortcutStep::apply() {
    if (!slot_) return {};
    switch (change_) {
        case Change::Keep: return {};
        case Change::Remove: return remove_shortcut_if_unchanged(*slot_);
        case Change::Create: break;
    }
    if (!named_in_) return create_shortcut(*slot_, install_root_);
    auto created = create_shortcut(*slot_, install_root_);
    if (created) {
        auto value = platform::registry_text_value(path_to_utf8(slot_->path));
        // The link is named only once it is in place. If this write fails, the record already
        // tells undo about any link that was published.
        if (auto written = named_in_->key().set_value("DesktopShortcut", value); !written)
            return fail(fmt::format("无法登记桌面快捷方式 {}", written.error().text()));
        return {};
    }
    // create_shortcut sets the change as soon as it deletes or publishes something, so a failure
    // after deleting an old link is not skipped but returned.
    if (slot_->change.kind == ShortcutChangeKind::Untouched) {
        // Nothing changed on the desktop: the installation goes on without that shortcut.
        platform::append_install_log(created.error());
        return {};
    }
    return created;
}

void ShortcutStep::undo(std::vector<std::string>& errors) {
    if (auto restored = restore_shortcut(slot_); !restored) errors.push_back(restored.error());
}

}  // namespace vorpa::deploy
