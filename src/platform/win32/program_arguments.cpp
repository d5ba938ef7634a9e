/*
 * Rebuilds the program's arguments from the wide command line, so that characters outside the
 * process code page survive.
 */
#include "platform/program_arguments.h"

#include "platform/win32/win32_support.h"

#include <shellapi.h>

namespace vorpa::platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide_arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // Falls back on the narrow arguments when the command line cannot be split.
    if (!wide_arguments) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(win32::narrow(wide_arguments[i]));
    LocalFree(wide_arguments);
    return arguments;
}

}  // namespace vorpa::platform
