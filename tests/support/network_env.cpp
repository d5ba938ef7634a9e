#include "support/network_env.h"

#include <fstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <random>
#endif

#include "core/path_text.h"
#include "core/utf16.h"

namespace vorpa::test {

#ifdef _WIN32
namespace {

std::wstring wide(std::string_view utf8) {
    std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// Maps the process's HKEY_CURRENT_USER to a new key below the real one, whose path it returns.
std::string override_current_user() {
    static std::atomic<unsigned> counter{0};
    std::string path = "Software\\VorpaSetupTests\\net-" + std::to_string(std::random_device{}()) + "-" +
                       std::to_string(counter++);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        throw std::runtime_error("cannot make the test's own HKEY_CURRENT_USER");
    LSTATUS status = RegOverridePredefKey(HKEY_CURRENT_USER, key);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) throw std::runtime_error("RegOverridePredefKey failed: " + std::to_string(status));
    return path;
}

void restore_current_user(const std::string& path) {
    RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, wide(path).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, wide(path).c_str());
}

}  // namespace
#endif

NetworkTestEnv::NetworkTestEnv() {
    fs::create_directories(temp_.path() / "local" / "VorpaInstaller");
    fs::create_directories(temp_.path() / "config");
    guards_.push_back(std::make_unique<EnvGuard>("LOCALAPPDATA", path_to_utf8(temp_.path() / "local")));
    guards_.push_back(std::make_unique<EnvGuard>("XDG_CONFIG_HOME", path_to_utf8(temp_.path() / "config")));
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy", "VORPA_SETUP_EXTRA_CA_FILE", "VORPA_SETUP_PRIMARY_ORIGIN",
                             "VORPA_SETUP_MIRROR_ORIGIN", "VORPA_SETUP_WEB_ORIGIN", "VORPA_SETUP_WEBVIEW2_URL"})
        guards_.push_back(std::make_unique<EnvGuard>(name, std::nullopt));
#ifdef _WIN32
    private_current_user_ = override_current_user();
#endif
}

NetworkTestEnv::~NetworkTestEnv() {
#ifdef _WIN32
    if (!private_current_user_.empty()) restore_current_user(private_current_user_);
#endif
}

fs::path NetworkTestEnv::install_log() const { return temp_.path() / "local" / "VorpaInstaller" / "install.log"; }

std::vector<std::string> NetworkTestEnv::log_messages() const {
    std::vector<std::string> out;
    std::ifstream in(install_log());
    std::string line;
    while (std::getline(in, line)) {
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
