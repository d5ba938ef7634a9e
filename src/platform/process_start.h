#pragma once
// Starting another program that the installer does not wait for.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"  // OsResult

namespace vorpa::platform {

// CreateProcessW of the program with the arguments (each passed as one argument, never through
// a shell) and the working directory. The child is neither waited for nor watched; its handles
// are closed at once. Fails with the system error when the program cannot be started.
OsResult<void> start_detached_process(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& working_dir);

}  // namespace vorpa::platform
