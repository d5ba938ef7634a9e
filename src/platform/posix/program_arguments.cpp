/*
 * Copies the argc argument strings, program name included, into owned strings.
 */
#include "platform/program_arguments.h"

namespace vorpa::platform {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace vorpa::platform
