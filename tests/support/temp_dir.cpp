/*
 * Gives tests a scratch directory, temporary environment variables and reading and writing of
 * whole files. TempDir and EnvGuard act in their constructors and undo it in their destructors, so
 * the effect lasts as long as the object. The environment belongs to the whole process, so a
 * guard's value is seen by all its threads. Both public readers build on try_read_file and differ
 * when a file cannot be opened: one throws at once, the other waits while the file exists.
 */
#include "support/temp_dir.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

#include "core/path_text.h"
#include "core/utf16.h"
#include "support/host_links.h"

namespace vorpa::test {

TempDir::TempDir() {
    std::random_device random;
    std::mt19937_64 names(random());
    const fs::path base = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = base / ("vorpa-test-" + std::to_string(names() % 1000000000000ull));
        std::error_code ec;
        // False without an error means that the name is taken, and another is tried; a real error,
        // such as a missing base directory, ends the search.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
        if (ec) throw std::runtime_error("cannot make a temporary directory: " + ec.message());
    }
    throw std::runtime_error("no free temporary directory name");
}

TempDir::~TempDir() {
    remove_host_symlinks_below(path_);
    std::error_code ec;
    // Tests make files read-only; give write access back so the tree can go.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        // Setting permissions follows a link, so it would change the link's target, which may lie
        // outside this tree.
        if (it->is_symlink(ignored)) continue;
        fs::permissions(it->path(), it->is_directory(ignored) ? fs::perms(0755) : fs::perms(0644), ignored);
    }
    // The overload with an error code does not throw, as a destructor must not; what cannot be
    // removed stays.
    fs::remove_all(path_, ec);
}

namespace {

#ifdef _WIN32
// The process environment is UTF-16 on Windows; both the system's copy (which the platform
// reads and child processes inherit) and the C runtime's are set.
std::optional<std::string> get_env(const std::string& name) {
    const std::u16string wide = utf16le_units(utf8_to_utf16le(name));
    // The first call counts the terminating null and the second does not: for "abc" they return 4
    // and 3, and the resize drops the null. Zero here means that the variable is not set.
    DWORD size = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::u16string value(size, u'\0');
    size = GetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(wide.c_str()), reinterpret_cast<wchar_t*>(value.data()), size);
    value.resize(size);
    return utf16_to_utf8_lossy(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    const std::u16string wide_name = utf16le_units(utf8_to_utf16le(name));
    const std::u16string wide_value = value ? utf16le_units(utf8_to_utf16le(*value)) : std::u16string();
    const auto* n = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    const auto* v = reinterpret_cast<const wchar_t*>(wide_value.c_str());
    // An empty text makes the C runtime drop the variable. The system call comes second so that a
    // variable set to an empty value still exists in the system's copy.
    _wputenv_s(n, value ? v : L"");
    SetEnvironmentVariableW(n, value ? v : nullptr);
}
#else
std::optional<std::string> get_env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) ::setenv(name.c_str(), value->c_str(), 1);
    else ::unsetenv(name.c_str());
}
#endif

}  // namespace

// The old value is read before the new one is set. No value unsets the variable, here and on
// restoring. Guards of the same name must end in reverse order, since each puts back what it
// found.
EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = get_env(name_);
    set_env(name_, value);
}

EnvGuard::~EnvGuard() { set_env(name_, old_); }

// Replaces what the file held. Binary mode keeps "\n" from becoming "\r\n" on Windows.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path_to_utf8(path));
    out << bytes;
}

namespace {

// No value means that the file could not be opened; an empty file gives an empty string.
std::optional<std::string> try_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string read_file(const fs::path& path) {
    auto bytes = try_read_file(path);
    if (!bytes) throw std::runtime_error("cannot read " + path_to_utf8(path));
    return std::move(*bytes);
}

// Tries up to 2000 times, 5 ms apart, so about ten seconds. `held` runs after each failed attempt
// on an existing file, possibly many times.
std::string read_file_once_free(const fs::path& path, const std::function<void()>& held) {
    for (int i = 0; i < 2000; ++i) {
        if (auto bytes = try_read_file(path)) return std::move(*bytes);
        std::error_code ec;
        if (!fs::exists(path, ec)) break;
        if (held) held();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last attempt, which throws for a file that is missing or still cannot be opened.
    return read_file(path);
}

}  // namespace vorpa::test
