#pragma once
// Test-only fault injection in the mutating file and registry services: arm a kind of call
// to fail at its k-th use from now on, to prove that every step's failure is rolled back.
#include "platform/os_error.h"

namespace vorpa::platform {

enum class FaultPoint {
    CreateFile,       // a create or open-for-write of a file
    Write,            // a write to an open file
    Flush,
    Rename,           // rename_no_replace and rename_replace
    DeleteFile,       // delete_file and delete on close
    CreateDirectory,
    RemoveDirectory,
    Copy,             // copy_file_replacing
    RegistryWrite,    // a change of the registry store
    Count
};

// The nth (1-based) call of that kind from now on fails with the error (EIO by default).
void arm_fault(FaultPoint point, int nth, int error_code = 5);
void clear_faults();
// How many calls of that kind ran since the last arm or clear (to find the step count).
int fault_point_calls(FaultPoint point);

// Used by the platform services themselves: an error when an armed fault fires now.
bool fault_fires(FaultPoint point, OsError& error);

}  // namespace vorpa::platform
