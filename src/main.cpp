// VorpaSetup: the per-user installer and maintenance tool of Vorpa.
#include <string>
#include <vector>

#include "platform/program_arguments.h"
#include "shell/qt/qt_installer_main.h"

int main(int argc, char** argv) {
    // The shell reads its arguments as UTF-8; the toolkit keeps pointers into them while it runs.
    std::vector<std::string> arguments = vorpa::platform::program_arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return vorpa::shell::run_installer(static_cast<int>(arguments.size()), pointers.data());
}
