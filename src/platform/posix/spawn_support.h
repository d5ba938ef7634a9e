#pragma once
// Child processes in the POSIX stand-in (shared by its process and desktop services).
#include <sys/types.h>

#include <string>

#include "platform/process.h"

namespace vorpa::platform::posix {

// posix_spawn (or posix_spawnp with search_path) of the program with the options. installer_fd
// and exit_code_fd, when not -1, are handed to the child as descriptors 3 and 4; no other
// descriptor but the standard ones is inherited.
OsResult<pid_t> spawn_program(const std::string& program, const ProcessOptions& options, bool search_path = false,
                              int installer_fd = -1, int exit_code_fd = -1);
// Collects the child's exit on a detached thread.
void reap_in_background(pid_t pid);
// Waits for the child; its exit status (128 + signal number when a signal ended it).
OsResult<int> wait_for_exit(pid_t pid);

}  // namespace vorpa::platform::posix
