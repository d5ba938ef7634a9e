#pragma once
// Runs another program of the tests to its end, each argument passed whole, in this process's
// environment.
#include <string>
#include <vector>

namespace vorpa::test {

struct ProgramEnd {
    bool killed = false;  // ended as platform::end_process_as_killed ends a process
    int exit_code = -1;   // when it exited by itself
};

// command: the program's path, then its arguments (UTF-8 text).
ProgramEnd run_program(const std::vector<std::string>& command);

// In a test program's main: its arguments as UTF-8 text (on Windows read from the system's
// UTF-16 command line, never through the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace vorpa::test
