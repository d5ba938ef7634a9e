/*
 * Gives a test its own current-user registry and can save, restore and print it. On Windows,
 * HKEY_CURRENT_USER of this process is redirected to a randomly named key in the user's real hive,
 * and an environment variable passes that key's path to child processes, which adopt it. Elsewhere
 * the registry is a directory of files, placed by environment variables that are put back at the
 * end. The Windows half keeps a stack of redirections, and whatever names a key by its path in the
 * real hive must first lift the redirection. It also holds helpers for unreadable keys and for
 * exclusive use of local-machine keys.
 */
#include "support/user_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>
#endif

#include "core/environment_text.h"
#include "core/path_text.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace vorpa::test {

namespace fs = std::filesystem;

#ifdef _WIN32

namespace {

// The constructor writes the test key's path here, and adopt_parent_user_registry reads it in a
// child process, because a redirection holds only for the process that made it.
constexpr const char* kUserKeyVariable = "VORPA_TEST_USER_KEY";

std::wstring wide(const std::string& utf8) { return path_from_utf8(utf8).native(); }

// The redirections in effect, innermost last (a test may nest two environments).
std::vector<HKEY>& overrides() {
    static std::vector<HKEY> stack;
    return stack;
}

// A null key removes the redirection, so that HKEY_CURRENT_USER means the user's own hive again.
void redirect_current_user(HKEY key) {
    if (RegOverridePredefKey(HKEY_CURRENT_USER, key) != ERROR_SUCCESS)
        throw std::runtime_error("cannot redirect HKEY_CURRENT_USER");
}

// Runs f with HKEY_CURRENT_USER back at the user's own hive.
template <class F>
void with_real_current_user(F f) {
    // Key paths are relative to the real hive. Under a redirection, the same path would be looked
    // up or created inside the current test key. Afterwards the innermost redirection returns, or
    // none if the stack is empty.
    redirect_current_user(nullptr);
    f();
    redirect_current_user(overrides().empty() ? nullptr : overrides().back());
}

// The shell's own key, where it also caches the folders it was asked for.
constexpr const char* kShellKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer";

// The user's certificate stores, which the system's certificate services make on a program's
// first look at them (a task's HTTPS client does): not the task's change.
constexpr const char* kCertificatesKey = "HKCU\\Software\\Microsoft\\SystemCertificates";

// Writes a key as its path, then its values, then its subkeys, depth first. Values and subkeys are
// sorted, so two registries with equal contents give equal text whatever order they were written
// in. Keys that cannot be opened are left out.
void dump(const platform::RegistryKey& key, const std::string& path, std::vector<std::string>& lines) {
    if (path == kShellKey || path == kCertificatesKey) return;
    lines.push_back("[" + path + "]");
    if (auto values = key.values()) {
        std::vector<std::string> listed;
        for (const auto& [name, value] : *values) {
            std::string hex;
            for (unsigned char byte : value.bytes) {
                static const char digits[] = "0123456789abcdef";
                // Each byte becomes two digits, high half first. A value "Count" of type 4 with
                // the bytes 01 00 00 00 is listed as "Count" 4 01000000.
                hex += digits[byte >> 4];
                hex += digits[byte & 15];
            }
            listed.push_back("  \"" + name + "\" " + std::to_string(value.type) + " " + hex);
        }
        std::sort(listed.begin(), listed.end());
        lines.insert(lines.end(), listed.begin(), listed.end());
    }
    if (auto children = key.subkeys()) {
        std::vector<std::string> names = *children;
        std::sort(names.begin(), names.end());
        for (const std::string& child : names)
            if (auto opened = key.open(child)) dump(*opened, path + "\\" + child, lines);
    }
}

// Deletes the keys in both local-machine views: the lock's holder starts and leaves them absent.
void delete_local_machine_keys(const std::vector<std::string>& keys) {
    // A 32-bit and a 64-bit program can see different keys under the same local-machine path, so
    // both views are handled. A key that cannot be opened is skipped, which covers one that is
    // already absent.
    for (const std::string& key : keys)
        for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
            HKEY opened = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), 0, KEY_ALL_ACCESS | view, &opened) != ERROR_SUCCESS)
                continue;
            // With no subkey name this empties the key but leaves the key itself, which
            // RegDeleteKeyExW then removes; that call refuses a key that still has subkeys.
            RegDeleteTreeW(opened, nullptr);
            RegCloseKey(opened);
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, wide(key).c_str(), view, 0);
        }
}

}  // namespace

// Both handles stay open for the life of the object. Work through them is unaffected by the
// redirection, so save and restore can copy without lifting it.
struct UserRegistry::State {
    std::string key_path;  // below the user's own HKEY_CURRENT_USER
    HKEY key = nullptr;
    HKEY saved = nullptr;  // the copy that save made, beside key_path
    std::optional<EnvGuard> variable;
};

UserRegistry::UserRegistry(const fs::path&) : state_(std::make_unique<State>()) {
    std::random_device random;
    // Two random numbers make a clash between test processes running at the same time unlikely.
    state_->key_path = "Software\\VorpaSetupTests\\user-" + std::to_string(random()) + std::to_string(random());
    // The key is created in the real hive even when another environment is active, so nested
    // environments lie side by side and the path in the variable holds for a child process that
    // starts without a redirection.
    with_real_current_user([&] {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(state_->key_path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &state_->key, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create the test user's key " + state_->key_path);
    });
    overrides().push_back(state_->key);
    redirect_current_user(state_->key);
    state_->variable.emplace(kUserKeyVariable, state_->key_path);
}

// Ends the environment. The handle is removed from the stack by value, so nested environments may
// end in any order, and it must be gone before with_real_current_user finishes, because that call
// redirects to whatever is then on top.
UserRegistry::~UserRegistry() {
    state_->variable.reset();
    auto& stack = overrides();
    stack.erase(std::remove(stack.begin(), stack.end(), state_->key), stack.end());
    with_real_current_user([&] {
        RegCloseKey(state_->key);
        for (const std::string& path : {state_->key_path, state_->key_path + "-saved"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, wide(path).c_str());
            RegDeleteKeyW(HKEY_CURRENT_USER, wide(path).c_str());
        }
        // Windows keeps a deleted key until its last handle is closed, so the copy's key
        // disappears here.
        if (state_->saved) RegCloseKey(state_->saved);
    });
}

// The copy's key is created at the first save and reused later. It is emptied before each copy,
// because RegCopyTreeW adds to what is there and values deleted since the last save would survive.
void UserRegistry::save() {
    with_real_current_user([&] {
        if (!state_->saved &&
            RegCreateKeyExW(HKEY_CURRENT_USER, wide(state_->key_path + "-saved").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &state_->saved, nullptr) != ERROR_SUCCESS)
            throw std::runtime_error("cannot create the copy of the test user's key");
    });
    if (RegDeleteTreeW(state_->saved, nullptr) != ERROR_SUCCESS ||
        RegCopyTreeW(state_->key, nullptr, state_->saved) != ERROR_SUCCESS)
        throw std::runtime_error("cannot copy the test user's key");
}

void UserRegistry::restore() {
    if (!state_->saved) throw std::logic_error("nothing saved to restore");
    // Emptied in place: the redirection and the children's name of the key stay as they are.
    if (RegDeleteTreeW(state_->key, nullptr) != ERROR_SUCCESS ||
        RegCopyTreeW(state_->saved, nullptr, state_->key) != ERROR_SUCCESS)
        throw std::runtime_error("cannot put the test user's key back");
}

// Writes the two folders where the shell looks them up for a user. The middle path is not used in
// this build. The key is created through the test key's handle, so the entries land there
// whichever redirection is on top.
void UserRegistry::set_shell_folders(const fs::path& programs, const fs::path&, const fs::path& desktop) {
    HKEY folders = nullptr;
    if (RegCreateKeyExW(state_->key, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", 0,
                        nullptr, 0, KEY_ALL_ACCESS, nullptr, &folders, nullptr) != ERROR_SUCCESS)
        throw std::runtime_error("cannot create the test user's shell folders");
    for (const auto& [name, path] : {std::pair{L"Programs", programs}, std::pair{L"Desktop", desktop}}) {
        const std::wstring& text = path.native();
        // The size is in bytes and includes the terminating null: a path of 10 characters gives
        // (10 + 1) * 2 = 22.
        RegSetValueExW(folders, name, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(folders);
}

std::string UserRegistry::contents() const {
    std::vector<std::string> lines;
    dump(platform::RegistryKey::root(platform::RegistryHive::CurrentUser), "HKCU", lines);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The dump is already sorted, so no further normalising is needed here.
std::string UserRegistry::contents_in_any_order() const { return contents(); }

// Called in a child process to share its parent's test registry; without the variable it does
// nothing. The path is opened through HKEY_CURRENT_USER as it stands, so this has to come before
// any other redirection in the process. The handle stays open because the redirection relies on
// it.
void adopt_parent_user_registry() {
    auto key_path = environment_text(kUserKeyVariable);
    if (!key_path) return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(*key_path).c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the parent test's user key " + *key_path);
    overrides().push_back(key);
    redirect_current_user(key);
}

namespace {

// Sets the access list of a key of the current user's hive from its SDDL text.
void set_key_access(const std::string& path, const wchar_t* sddl) {
    HKEY key = nullptr;
    const std::wstring wide = path_from_utf8(path).native();
    // Asks for WRITE_DAC alone. Reading rights would be refused once UnreadableKey has denied
    // them, and its destructor could then not open the key to lift the denial.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide.c_str(), 0, WRITE_DAC, &key) != ERROR_SUCCESS)
        throw std::runtime_error("cannot open the key " + path + " to change its access");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool made = ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr);
    const LONG set = made ? RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor) : ERROR_INVALID_DATA;
    LocalFree(descriptor);
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) throw std::runtime_error("cannot change the access of the key " + path);
}

}  // namespace

// Everyone is refused reading and allowed everything else (changing the access list included).
UnreadableKey::UnreadableKey(std::string path) : path_(std::move(path)) { set_key_access(path_, L"D:P(D;;KR;;;WD)(A;;KA;;;WD)"); }

// An exception leaving a destructor would end the process, so a failure is reported to the running
// test instead.
UnreadableKey::~UnreadableKey() {
    try {
        set_key_access(path_, L"D:P(A;;KA;;;WD)");
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
}

// Waits without limit until no other holder in the session is left, then clears the keys. An
// abandoned mutex, whose owner ended without releasing it, still passes to the waiter, and the
// deletion removes what that owner left behind.
LocalMachineLock::LocalMachineLock(std::vector<std::string> keys) : keys_(std::move(keys)) {
    mutex_ = CreateMutexW(nullptr, FALSE, L"Local\\VorpaSetupTestsLocalMachine");
    if (!mutex_) throw std::runtime_error("cannot create the local-machine lock");
    const DWORD waited = WaitForSingleObject(mutex_, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) throw std::runtime_error("cannot take the local-machine lock");
    delete_local_machine_keys(keys_);
}

// The keys go before the mutex is released, since afterwards another process may already be using
// them. A mutex belongs to a thread, so the lock must end on the thread that took it.
LocalMachineLock::~LocalMachineLock() {
    delete_local_machine_keys(keys_);
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
}

#else

struct UserRegistry::State {
    fs::path store_dir;
    std::vector<std::unique_ptr<EnvGuard>> guards;  // restored in reverse order
    std::optional<std::map<fs::path, std::string>> saved;  // the store's files by name
};

namespace {
fs::path registry_store(const fs::path& store_dir) { return store_dir / "vorpa-setup" / "registry"; }
}  // namespace

// Reads the regular files directly in the store into memory. A store that does not exist gives an
// empty map, which differs from no save at all: restore accepts the first and throws on the
// second.
void UserRegistry::save() {
    std::map<fs::path, std::string> files;
    const fs::path store = registry_store(state_->store_dir);
    if (fs::exists(store))
        for (const auto& entry : fs::directory_iterator(store))
            if (entry.is_regular_file()) files[entry.path().filename()] = read_file(entry.path());
    state_->saved = std::move(files);
}

void UserRegistry::restore() {
    if (!state_->saved) throw std::logic_error("nothing saved to restore");
    const fs::path store = registry_store(state_->store_dir);
    // The directory is removed first, so files added since the save disappear. After a save of an
    // empty or absent store it stays removed.
    fs::remove_all(store);
    if (state_->saved->empty()) return;
    fs::create_directories(store);
    for (const auto& [name, bytes] : *state_->saved) write_file(store / name, bytes);
}

UserRegistry::UserRegistry(const fs::path& store_dir) : state_(std::make_unique<State>()) {
    state_->store_dir = store_dir;
    state_->guards.push_back(std::make_unique<EnvGuard>("XDG_CONFIG_HOME", path_to_utf8(store_dir)));
}

// Guards are removed from the back because a later one may cover the same variable as an earlier
// one, as after two calls of set_shell_folders; the oldest value has to be put back last.
UserRegistry::~UserRegistry() {
    while (!state_->guards.empty()) state_->guards.pop_back();
}

void UserRegistry::set_shell_folders(const fs::path& programs, const fs::path& home, const fs::path& desktop) {
    // The Programs folder is not passed on directly: XDG_DATA_HOME gets its parent, and
    // "applications" is the fixed name below it. For /t/share/applications the variable becomes
    // /t/share, so a folder of another name could not be expressed.
    if (programs.filename() != "applications") throw std::logic_error("the stand-in's Programs folder is named applications");
    state_->guards.push_back(std::make_unique<EnvGuard>("XDG_DATA_HOME", path_to_utf8(programs.parent_path())));
    state_->guards.push_back(std::make_unique<EnvGuard>("HOME", path_to_utf8(home)));
    state_->guards.push_back(std::make_unique<EnvGuard>("XDG_DESKTOP_DIR", path_to_utf8(desktop)));
}

std::string UserRegistry::contents() const {
    const fs::path hive = state_->store_dir / "vorpa-setup" / "registry" / "current-user.json";
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link is not taken for an absent file.
    return fs::exists(fs::symlink_status(hive, ec)) ? read_file(hive) : std::string("<none>");
}

std::string UserRegistry::contents_in_any_order() const {
    const std::string bytes = contents();
    return bytes == "<none>" ? bytes : nlohmann::json::parse(bytes).dump(1);
}

// Nothing to open here: the place of the store travels in environment variables, which a child
// process normally inherits.
void adopt_parent_user_registry() {}

LocalMachineLock::LocalMachineLock(std::vector<std::string> keys) : keys_(std::move(keys)) {}

LocalMachineLock::~LocalMachineLock() = default;

#endif

}  // namespace vorpa::test
