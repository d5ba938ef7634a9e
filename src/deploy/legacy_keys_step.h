#pragma once
// The legacy uninstall keys of earlier releases that name this install directory: a release's
// registration deletes them (the new key replaces them); an uninstall leaves them. Undo
// recreates them with the values the registration snapshot kept, but only over an uninstall key
// that its own undo put back completely, so that a half-restored registration is never joined
// by a second entry for the same directory.
#include "deploy/registration_state.h"
#include "transaction/step.h"

namespace vorpa::deploy {

class UninstallKeyStep;

class LegacyKeysStep : public transaction::Step {
public:
    enum class Change { Remove, Keep };

    LegacyKeysStep(const RegistrationSnapshot& snapshot, const UninstallKeyStep& uninstall_key, Change change)
        : snapshot_(snapshot), uninstall_key_(uninstall_key), change_(change) {}

    std::string_view word() const override { return "legacy_keys"; }
    Status apply() override;
    void undo(std::vector<std::string>& errors) override;

private:
    const RegistrationSnapshot& snapshot_;
    const UninstallKeyStep& uninstall_key_;
    Change change_;
};

}  // namespace vorpa::deploy
