// A stand-in of the runtime bootstrapper for tests.
//
// Here the platform starts it as a runner, "<runner> /dev/fd/3 <arguments>", with the verified
// installer file as descriptor 3; it reads the installer from there. In the Windows build it is
// the installer itself: the tests sign copies of it, the platform starts the verified file, and
// it reads its own file. Either way it copies the bytes it read to "executed.bin" and its
// arguments (one a line) to "arguments.txt" in the directory VORPA_TEST_BOOTSTRAPPER_RECORD,
// then follows the instruction that the test put into the installer image:
//   VORPA-TEST-BOOTSTRAPPER:exit=<code>;pv=<version>;hold=1;;
// pv (optional) registers that runtime version under the current user; hold=1 keeps it running
// while the file "hold" exists in the record directory (two minutes at most); it then exits with
// the code. Here an exit status has only 8 bits, so the runner first writes the whole code to
// descriptor 4.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "core/path_text.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/registry.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
#ifdef _WIN32
    auto self = vorpa::platform::current_executable_path();
    if (!self) return 91;
    const fs::path installer = *self;
    const int first_argument = 1;
#else
    if (argc < 2) return 90;
    const fs::path installer = argv[1];
    const int first_argument = 2;
#endif
    std::ifstream in(installer, std::ios::binary);
    if (!in) return 91;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string image = bytes.str();

    const auto record_dir = vorpa::platform::environment_variable("VORPA_TEST_BOOTSTRAPPER_RECORD");
    if (record_dir) {
        fs::path dir = vorpa::path_from_utf8(*record_dir);
        std::ofstream(dir / "executed.bin", std::ios::binary | std::ios::trunc) << image;
        std::ofstream args(dir / "arguments.txt", std::ios::binary | std::ios::trunc);
        for (int i = first_argument; i < argc; ++i) args << argv[i] << "\n";
    }

    const std::string marker = "VORPA-TEST-BOOTSTRAPPER:";
    // The last one: in the Windows build the program's own text holds the marker too.
    auto start = image.rfind(marker);
    if (start == std::string::npos) return 92;
    start += marker.size();
    auto end = image.find(";;", start);
    if (end == std::string::npos) return 93;
    std::map<std::string, std::string> fields;
    std::istringstream list(image.substr(start, end - start));
    for (std::string item; std::getline(list, item, ';');) {
        auto eq = item.find('=');
        if (eq != std::string::npos) fields[item.substr(0, eq)] = item.substr(eq + 1);
    }

    if (fields.count("pv")) {
        auto key = vorpa::platform::create_registry_key(
            vorpa::platform::RegistryHive::CurrentUser,
            "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
        if (!key || !key->set_value("pv", vorpa::platform::registry_text_value(fields["pv"]))) return 94;
    }
    if (fields["hold"] == "1" && record_dir) {
        const fs::path hold = vorpa::path_from_utf8(*record_dir) / "hold";
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (fs::exists(hold) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string code = fields["exit"];
#ifdef _WIN32
    return static_cast<int>(std::strtoul(code.c_str(), nullptr, 10));
#else
    // The exit status carries 8 bits only: the whole code goes to the platform's pipe first.
    if (::write(4, code.data(), code.size()) < 0) return 95;
    return std::atoi(code.c_str()) & 0xFF;
#endif
}
