#pragma once
// Writes the owned-files list of the install directory for a release (the earlier list merged
// with the release's paths), or removes it on uninstall. Undo writes back the bytes that the
// registration snapshot found, or removes the list when there was none; it needs the snapshot
// saved, not the step applied, so it runs for a registration that failed before this step too.
#include <optional>
#include <string>

#include "core/manifest.h"
#include "deploy/registration_state.h"
#include "transaction/step.h"

namespace vorpa::deploy {

class OwnedFilesStep : public transaction::Step {
public:
    enum class Change { Write, Remove, Keep };

    // manifest: the release whose paths the list gets (Write only).
    OwnedFilesStep(const RegistrationSnapshot& snapshot, Change change, const Manifest* manifest = nullptr)
        : snapshot_(snapshot), change_(change), manifest_(manifest) {}

    std::string_view word() const override { return "owned_files"; }
    // Reads the earlier list and builds the new one (Write).
    Status prepare() override;
    Status apply() override;
    void undo(std::vector<std::string>& errors) override;

private:
    const RegistrationSnapshot& snapshot_;
    Change change_;
    const Manifest* manifest_;
    std::string list_;
};

}  // namespace vorpa::deploy
