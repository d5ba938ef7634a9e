// A stand-in runner of the runtime bootstrapper for tests. The platform starts it as
// "<runner> /dev/fd/3 <arguments>" with the verified installer file as descriptor 3. It reads the
// installer from there, copies the bytes it read to "executed.bin" and its arguments (one a
// line) to "arguments.txt" in the directory VORPA_TEST_BOOTSTRAPPER_RECORD, then follows the
// instruction that the test embedded in the installer image:
//   VORPA-TEST-BOOTSTRAPPER:exit=<code>;pv=<version>;hold=1;;
// pv (optional) registers that runtime version under the current user; hold=1 keeps it running
// while the file "hold" exists in the record directory (two minutes at most); it then exits with
// the code, which it also writes to descriptor 4 in full (an exit status has only 8 bits).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/registry.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc < 2) return 90;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return 91;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string image = bytes.str();

    const char* record_dir = std::getenv("VORPA_TEST_BOOTSTRAPPER_RECORD");
    if (record_dir) {
        fs::path dir(record_dir);
        std::ofstream(dir / "executed.bin", std::ios::binary | std::ios::trunc) << image;
        std::ofstream args(dir / "arguments.txt", std::ios::binary | std::ios::trunc);
        for (int i = 2; i < argc; ++i) args << argv[i] << "\n";
    }

    const std::string marker = "VORPA-TEST-BOOTSTRAPPER:";
    auto start = image.find(marker);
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
        auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (fs::exists(fs::path(record_dir) / "hold") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The exit status carries 8 bits only: the whole code goes to the platform's pipe first.
    const std::string code = fields["exit"];
    if (::write(4, code.data(), code.size()) < 0) return 95;
    return std::atoi(code.c_str()) & 0xFF;
}
