#pragma once
// Stands first in a transaction's list of file steps and changes nothing itself. Its undo,
// which runs after every file step was undone, removes the directories that the transaction
// created (directory steps and the parents of written files), last created first, each only
// when it is empty: a directory that meanwhile holds other files stays and is reported.
#include "transaction/install_transaction.h"
#include "transaction/step.h"

namespace vorpa::transaction {

class CreatedDirectoriesStep : public Step {
public:
    explicit CreatedDirectoriesStep(InstallTransaction& transaction) : transaction_(transaction) {}
    std::string_view word() const override { return "created_directories"; }
    Status apply() override { return {}; }
    void undo(std::vector<std::string>& errors) override;

private:
    InstallTransaction& transaction_;
};

}  // namespace vorpa::transaction
