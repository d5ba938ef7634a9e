#pragma once
// Creates a directory of the install root (and the missing ones above it); an existing
// directory is left as it is. Its undo is the created-directories step's: a directory comes
// away only after every file step was undone, and only when it is empty.
#include "transaction/operation_step.h"

namespace vorpa::transaction {

class CreateDirectoryStep : public OperationStep {
public:
    using OperationStep::OperationStep;
    std::string_view word() const override { return "directory"; }
    Status apply() override;
    void undo(std::vector<std::string>&) override {}
};

}  // namespace vorpa::transaction
