#pragma once
// Test helpers: a temporary directory removed at the end, environment overrides restored
// at the end, and small file helpers.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vorpa::test {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& child) const { return path_ / child; }

private:
    fs::path path_;
};

// Sets (or with nullopt, unsets) an environment variable for the guard's lifetime.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

void write_file(const fs::path& path, const std::string& bytes);
std::string read_file(const fs::path& path);
// Reads a file that another process has written and moved into place. Right after its name
// appears, the move or the writer may still hold it open without sharing (Windows): an open that
// fails while the file is there is made again, `held` called before each new try, for up to ten
// seconds (a guard against a hang, not a time under test); after that it fails as read_file does.
std::string read_file_once_free(const fs::path& path, const std::function<void()>& held = {});

}  // namespace vorpa::test
