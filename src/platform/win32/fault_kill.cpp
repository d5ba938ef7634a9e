#include "platform/fault_kill.h"

#include "platform/win32/win32_support.h"

namespace vorpa::platform {

void end_process_as_killed() {
    // No clean-up of any kind: the process ends here as if killed from outside (the code a
    // process killed by the task manager reports is 1; 137 names the kill as elsewhere).
    TerminateProcess(GetCurrentProcess(), 137);
    ExitProcess(137);
}

}  // namespace vorpa::platform
