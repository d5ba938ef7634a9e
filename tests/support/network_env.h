#pragma once
// An isolated environment for tests that download: LOCALAPPDATA and the user's registry in a
// temporary directory (so install.log and the registry live there: support/user_registry.h; on
// Windows so do its Internet Settings), the installer data directory created, and no proxy or
// trust variable of the machine in effect.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/user_registry.h"

namespace vorpa::test {

class NetworkTestEnv {
public:
    NetworkTestEnv();
    ~NetworkTestEnv();

    const fs::path& dir() const { return temp_.path(); }
    // The test user's registry, whose shell folders a test may point into dir().
    UserRegistry& registry() { return *registry_; }
    fs::path install_log() const;
    // The messages of install.log, without their timestamps.
    std::vector<std::string> log_messages() const;
    // The codes of the "诊断码: " lines, in order.
    std::vector<std::string> diagnostic_codes() const;

private:
    TempDir temp_;
    std::vector<std::unique_ptr<EnvGuard>> guards_;
    std::unique_ptr<UserRegistry> registry_;
};

}  // namespace vorpa::test
