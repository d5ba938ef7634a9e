#pragma once
// When the registration takes over the abandoned registration of another directory, drops the
// uninstall key's DesktopShortcut value, which named that directory's link (the desktop shortcut
// step names this installation's link again when it makes one). Undo puts the value back as the
// registration snapshot found it, over an uninstall key that its own undo put back.
#include "deploy/registration_state.h"
#include "transaction/step.h"

namespace vorpa::deploy {

class UninstallKeyStep;

class TakenOverDesktopValueStep : public transaction::Step {
public:
    TakenOverDesktopValueStep(const RegistrationSnapshot& snapshot, const UninstallKeyStep& uninstall_key)
        : snapshot_(snapshot), uninstall_key_(uninstall_key) {}

    std::string_view word() const override { return "taken_over_desktop_value"; }
    Status apply() override;
    void undo(std::vector<std::string>& errors) override;

private:
    const RegistrationSnapshot& snapshot_;
    const UninstallKeyStep& uninstall_key_;
};

}  // namespace vorpa::deploy
