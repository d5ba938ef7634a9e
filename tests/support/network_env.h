#pragma once
// An isolated environment for tests that download: LOCALAPPDATA and XDG_CONFIG_HOME in a
// temporary directory (so install.log and the registry stand-in live there), the installer data
// directory created, and no proxy or trust variable of the machine in effect. On Windows the
// process's HKEY_CURRENT_USER is a fresh key of its own meanwhile (so are its Internet Settings).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace vorpa::test {

class NetworkTestEnv {
public:
    NetworkTestEnv();
    ~NetworkTestEnv();

    const fs::path& dir() const { return temp_.path(); }
    fs::path install_log() const;
    // The messages of install.log, without their timestamps.
    std::vector<std::string> log_messages() const;
    // The codes of the "诊断码: " lines, in order.
    std::vector<std::string> diagnostic_codes() const;

private:
    TempDir temp_;
    std::vector<std::unique_ptr<EnvGuard>> guards_;
    std::string private_current_user_;  // Windows: the key below the real HKCU standing in for it
};

}  // namespace vorpa::test
