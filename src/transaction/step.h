#pragma once
// One reversible change of an installation: a word that names it in the journal and in fault
// sweeps, a prepare that captures what it will change (its backup), an apply, and an undo that
// puts back what the apply changed. Steps never throw; errors are values.
//
// A step is applied once. Its undo may run after a failed apply too (a file written half-way
// must be put back), so it puts back exactly what the apply got to change and nothing else;
// a step that changes nothing undoes nothing.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vorpa::transaction {

class Step {
public:
    virtual ~Step() = default;

    virtual std::string_view word() const = 0;
    // Changes nothing that the undo would have to put back; a failure leaves the system as it was.
    virtual Status prepare() { return {}; }
    virtual Status apply() = 0;
    // Adds one text per change that could not be put back, in the order they occur.
    virtual void undo(std::vector<std::string>& errors) = 0;
};

}  // namespace vorpa::transaction
