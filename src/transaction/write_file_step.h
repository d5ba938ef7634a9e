#pragma once
// Writes a file of the install root from its staged data, creating the missing directories
// above it: the old file is first moved to its backup name where prepare left it for that, then
// a file of the transaction's stage is moved into place on the same volume, anything else (the
// running installer, data on another volume) copied. Undo puts the backup back over a file that
// existed (even when the copy stopped half-way, or when only the old file was moved away), or
// deletes a file that the step created; the directories it created are removed by the
// created-directories step of the same list.
#include "transaction/operation_step.h"

namespace vorpa::transaction {

class WriteFileStep : public OperationStep {
public:
    using OperationStep::OperationStep;
    std::string_view word() const override { return "write"; }
    Status apply() override;
    void undo(std::vector<std::string>& errors) override;
};

}  // namespace vorpa::transaction
