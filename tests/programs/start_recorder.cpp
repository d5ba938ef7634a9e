// A stand-in for a program that another one starts: records how it was started (its working
// directory, the name it was started by, then each argument as "[argument]", one a line) into
// the file that VORPA_TEST_START_RECORD names. The record is written under a temporary name and
// then renamed, so that a reader never sees half of it.
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/path_text.h"
#include "platform/environment.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const auto record_text = vorpa::platform::environment_variable("VORPA_TEST_START_RECORD");
    if (!record_text) return 2;
    const fs::path record = vorpa::path_from_utf8(*record_text);
    fs::path partial = record;
    partial += ".tmp";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << vorpa::path_to_utf8(fs::current_path()) << "\n";
        const auto arguments = vorpa::platform::program_arguments(argc, argv);
        for (std::size_t i = 0; i < arguments.size(); ++i) out << (i == 0 ? arguments[i] : "[" + arguments[i] + "]") << "\n";
        if (!out.flush()) return 3;
    }
    std::error_code ec;
    fs::rename(partial, record, ec);
    return ec ? 4 : 0;
}
