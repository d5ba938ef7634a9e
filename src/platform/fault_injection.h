#pragma once
// Test-only fault injection in the mutating file and registry services: arm a kind of call
// to fail at its k-th use from now on, to prove that every step's failure is rolled back.
#include <functional>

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
// Once an armed fault has made a call fail, the nth (1-based) call of that kind after that
// failure fails as well: a second failure on the way back from the first (a restore or an undo).
void arm_fault_after_failure(FaultPoint point, int nth, int error_code = 5);
// The nth (1-based) call of that kind from now on kills the process on the spot with SIGKILL,
// before the call does anything: what a crash or a killed installer leaves behind at that step.
void arm_kill(FaultPoint point, int nth);
// The nth (1-based) call of that kind from now on goes ahead; the process is killed with
// SIGKILL at the next call of any kind after it: what a kill between two steps leaves behind
// (a file created and not yet written, say).
void arm_kill_after(FaultPoint point, int nth);
// The nth (1-based) call of that kind from now on first runs the action on the calling thread,
// then goes on as usual: what another process does at exactly that moment.
void arm_action(FaultPoint point, int nth, std::function<void()> action);
// How many calls of that kind ran since the last arm or clear (to find the step count).
int fault_point_calls(FaultPoint point);

// Used by the platform services themselves: an error when an armed fault fires now.
bool fault_fires(FaultPoint point, OsError& error);

// In a service that returns OsResult: fails the call when an armed fault of that kind fires.
#define VORPA_INJECT(point)                                                    \
    do {                                                                       \
        ::vorpa::platform::OsError injected_;                                  \
        if (::vorpa::platform::fault_fires(::vorpa::platform::FaultPoint::point, injected_)) \
            return ::vorpa::fail(injected_);                                   \
    } while (0)

}  // namespace vorpa::platform
