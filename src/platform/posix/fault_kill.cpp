#include "platform/fault_kill.h"

#include <signal.h>
#include <unistd.h>

namespace vorpa::platform {

void end_process_as_killed() {
    // No clean-up of any kind: the process ends here as if killed from outside.
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
}

}  // namespace vorpa::platform
