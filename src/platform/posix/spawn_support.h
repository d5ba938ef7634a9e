#pragma once
// Child processes in the POSIX stand-in (shared by its process and desktop services).
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"

namespace vorpa::platform::posix {

// posix_spawn (or posix_spawnp with search_path) of the program with its arguments, optionally
// in a working directory.
OsResult<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& arguments,
                              const std::filesystem::path* working_dir, bool search_path);
// Collects the child's exit on a detached thread.
void reap_in_background(pid_t pid);
// Waits for the child; its exit status (128 + signal number when a signal ended it).
OsResult<int> wait_for_exit(pid_t pid);

}  // namespace vorpa::platform::posix
