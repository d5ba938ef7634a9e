#pragma once
// The publication of a new installation: the committed staging directory is renamed onto the
// install directory's name, never replacing anything there. Undo renames it back (the lock of
// the published directory released first), after which the staging directory's guard removes
// it with the program files and the marker; a directory that cannot be moved back stays
// published with its marker and is reported.
#include <filesystem>

#include "transaction/step.h"

namespace vorpa::deploy {

class PublicationStep : public transaction::Step {
public:
    PublicationStep(std::filesystem::path stage, std::filesystem::path install_dir)
        : stage_(std::move(stage)), install_dir_(std::move(install_dir)) {}

    std::string_view word() const override { return "publication"; }
    Status apply() override;
    void undo(std::vector<std::string>& errors) override;

private:
    std::filesystem::path stage_;
    std::filesystem::path install_dir_;
};

}  // namespace vorpa::deploy
