#pragma once
// One shortcut slot of the installation (Start menu or desktop): creates the link to vorpa.exe
// (create_shortcut) or, on uninstall, deletes a link that still holds the bytes found before.
// The desktop slot's creation also names the link in the uninstall key (DesktopShortcut), and
// a link that cannot be made where nothing changed is logged and skipped. Undo puts the slot
// back as the registration snapshot found it (restore_shortcut): the bytes found there, or
// nothing; a link that somebody replaced meanwhile stays and is reported. The DesktopShortcut
// value comes back with the uninstall key's undo.
#include <filesystem>
#include <optional>

#include "deploy/shortcuts.h"
#include "transaction/step.h"

namespace vorpa::deploy {

class UninstallKeyStep;

class ShortcutStep : public transaction::Step {
public:
    enum class Change { Create, Remove, Keep };

    // named_in: the uninstall key step whose key gets the DesktopShortcut value (the desktop slot).
    ShortcutStep(std::optional<ShortcutRecord>& slot, std::filesystem::path install_root, Change change,
                 const UninstallKeyStep* named_in = nullptr)
        : slot_(slot), install_root_(std::move(install_root)), change_(change), named_in_(named_in) {}

    std::string_view word() const override { return "shortcut"; }
    Status apply() override;
    void undo(std::vector<std::string>& errors) override;

private:
    std::optional<ShortcutRecord>& slot_;
    std::filesystem::path install_root_;
    Change change_;
    const UninstallKeyStep* named_in_;
};

}  // namespace vorpa::deploy
