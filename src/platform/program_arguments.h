#pragma once
// The program's own command line as UTF-8 text.
#include <string>
#include <vector>

namespace vorpa::platform {

// The arguments the program was started with, its own name first. On Windows they are read from
// the UTF-16 command line (the C runtime's argv is in the ANSI code page, where text outside it is
// lost); argc and argv are used only when that line cannot be split. Elsewhere argv as it is.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace vorpa::platform
