#pragma once
// The program's start-up, as main runs it: the command line (taken before the UI toolkit sees
// it), the launch mode, the window, and the event loop.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/installer_window.h"
#include "shell/launch_mode.h"
#include "shell/shell_services.h"

namespace vorpa::shell {

namespace fs = std::filesystem;

struct CommandLine {
    std::optional<fs::path> executable;  // the running executable; none when it cannot be read
    std::vector<std::string> arguments;  // after the program name
};

// Reads the executable's path and copies the arguments; call it before the toolkit starts,
// which removes its own options from argv.
CommandLine read_command_line(int argc, char** argv);

// The decision's inputs from the system: registry, directory comparison, hand-off.
LaunchFacts system_launch_facts(const CommandLine& command_line);

// The services of the running program (no folder picker: the toolkit's part adds it). The
// settings are read where a task or a link needs them.
std::shared_ptr<ShellServices> system_shell_services();

}  // namespace vorpa::shell
