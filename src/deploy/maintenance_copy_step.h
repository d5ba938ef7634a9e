#pragma once
// Replaces VorpaSetup.exe in the installer data directory with a copy of the running installer
// (replace_maintenance_copy). The undo does not put the earlier copy back: a rollback keeps the
// new copy, which is complete or absent, never partial, and serves the earlier installation as
// well as the new one.
#include <filesystem>

#include "transaction/step.h"

namespace vorpa::deploy {

class MaintenanceCopyStep : public transaction::Step {
public:
    std::string_view word() const override { return "maintenance_copy"; }
    Status apply() override;
    void undo(std::vector<std::string>&) override {}

    // The maintenance copy's path, once applied.
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vorpa::deploy
