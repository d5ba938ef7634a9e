// Writes the arguments it was started with, as the platform reads them (UTF-8), one a line, to
// the file that VORPA_TEST_ARGUMENTS_RECORD names.
#include <fstream>

#include "core/path_text.h"
#include "platform/environment.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
    const auto record = vorpa::platform::environment_variable("VORPA_TEST_ARGUMENTS_RECORD");
    if (!record) return 2;
    std::ofstream out(vorpa::path_from_utf8(*record), std::ios::binary | std::ios::trunc);
    const auto arguments = vorpa::platform::program_arguments(argc, argv);
    for (std::size_t i = 1; i < arguments.size(); ++i) out << arguments[i] << "\n";
    return out ? 0 : 3;
}
