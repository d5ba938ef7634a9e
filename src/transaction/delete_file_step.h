#pragma once
// Deletes a file of the install root that existed when the plan was prepared (a target that
// was missing then is left alone). Undo copies the backup taken in prepare back into place.
#include "transaction/operation_step.h"

namespace vorpa::transaction {

class DeleteFileStep : public OperationStep {
public:
    using OperationStep::OperationStep;
    std::string_view word() const override { return "delete"; }
    Status apply() override;
    void undo(std::vector<std::string>& errors) override;
};

}  // namespace vorpa::transaction
