/*
 * Points the process at a temporary data directory and registry while a NetworkTestEnv lives, and
 * reads back what was logged there. The constructor creates the directories before anything refers
 * to them. diagnostic_codes filters the output of log_messages, which reads the file anew on each
 * call.
 */
#include "support/network_env.h"

#include <fstream>

#include "core/path_text.h"

namespace vorpa::test {

NetworkTestEnv::NetworkTestEnv() {
    fs::create_directories(temp_.path() / "local" / "VorpaInstaller");
    fs::create_directories(temp_.path() / "config");
    guards_.push_back(std::make_unique<EnvGuard>("LOCALAPPDATA", path_to_utf8(temp_.path() / "local")));
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy", "VORPA_SETUP_EXTRA_CA_FILE", "VORPA_SETUP_PRIMARY_ORIGIN",
                             "VORPA_SETUP_MIRROR_ORIGIN", "VORPA_SETUP_WEB_ORIGIN", "VORPA_SETUP_WEBVIEW2_URL"})
        guards_.push_back(std::make_unique<EnvGuard>(name, std::nullopt));
    // Declared last in the class, the registry is destroyed first, then the environment guards,
    // then the directory they point into.
    registry_ = std::make_unique<UserRegistry>(temp_.path() / "config");
}

NetworkTestEnv::~NetworkTestEnv() = default;

fs::path NetworkTestEnv::install_log() const { return temp_.path() / "local" / "VorpaInstaller" / "install.log"; }

std::vector<std::string> NetworkTestEnv::log_messages() const {
    std::vector<std::string> out;
    std::ifstream in(install_log());
    std::string line;
    while (std::getline(in, line)) {
        // Only the first "] " ends the timestamp: "[t] a] b" gives "a] b". A line without one is
        // kept whole, and a log that cannot be opened gives an empty list.
        std::size_t close = line.find("] ");
        out.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return out;
}

std::vector<std::string> NetworkTestEnv::diagnostic_codes() const {
    static const std::string kPrefix = "诊断码: ";
    std::vector<std::string> out;
    for (const std::string& message : log_messages())
        if (message.rfind(kPrefix, 0) == 0) out.push_back(message.substr(kPrefix.size()));
    return out;
}

}  // namespace vorpa::test
