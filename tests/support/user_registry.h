#pragma once
// The registry and shell folders of one test, kept apart from the user's own and from the tests
// that run beside it.
//
// Here the registry store is a set of files below XDG_CONFIG_HOME (the current user's hive and
// both local-machine views), which the guard points at a directory of the test's own; the
// Programs folder and the desktop come from XDG_DATA_HOME, HOME and XDG_DESKTOP_DIR.
//
// On Windows the current user's hive of this process is redirected to a fresh key below
// HKCU\Software\VorpaSetupTests (RegOverridePredefKey), deleted with everything below it at the
// end; its User Shell Folders name the test's Programs folder and desktop, which is where
// SHGetKnownFolderPath finds them. VORPA_TEST_USER_KEY names that key for the test's child
// programs (adopt_parent_user_registry). The local machine's hive stays the machine's own: a
// test changes it only while it holds a LocalMachineLock.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vorpa::test {

class UserRegistry {
public:
    explicit UserRegistry(const std::filesystem::path& store_dir);
    ~UserRegistry();
    UserRegistry(const UserRegistry&) = delete;
    UserRegistry& operator=(const UserRegistry&) = delete;

    // The Start menu's Programs folder (here it must be named "applications": the stand-in finds
    // it in XDG_DATA_HOME) and the desktop; home is the home directory of the stand-in.
    void set_shell_folders(const std::filesystem::path& programs, const std::filesystem::path& home,
                           const std::filesystem::path& desktop);

    // Every key and value of the test user's hive as text, to compare before and after: the
    // store file's bytes here ("<none>" while there is none), on Windows a sorted listing of
    // every key and typed value but the shell's own Explorer key (which caches the folders
    // SHGetKnownFolderPath was asked for) and the certificate stores (made on first use).
    std::string contents() const;
    // The same with the order of keys and values left out (it carries no meaning).
    std::string contents_in_any_order() const;

    // Keeps a copy of the whole registry of the test (on Windows the test user's hive; here the
    // store, with the local machine's views), which restore puts back: a test that runs a task
    // many times from the same start.
    void save();
    void restore();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// In a child program of a test: the parent test's registry and shell folders (on Windows the
// redirected hive named by VORPA_TEST_USER_KEY; here the inherited environment does it).
void adopt_parent_user_registry();

#ifdef _WIN32
// A key of the test user's hive that this user may not read while the guard lives: its access
// list refuses reading (what a registration that cannot be read looks like on Windows; the
// stand-in's keys have no access list). The end of the guard gives the reading back, so that
// the hive can be deleted.
class UnreadableKey {
public:
    explicit UnreadableKey(std::string path);
    ~UnreadableKey();
    UnreadableKey(const UnreadableKey&) = delete;
    UnreadableKey& operator=(const UnreadableKey&) = delete;

private:
    std::string path_;
};
#endif

// Exclusive use of the given keys of the local machine's hive (both views) among all test
// programs: they are deleted on entry and again at the end. Here the store is the test's own
// already, so it takes no lock.
class LocalMachineLock {
public:
    explicit LocalMachineLock(std::vector<std::string> keys);
    ~LocalMachineLock();
    LocalMachineLock(const LocalMachineLock&) = delete;
    LocalMachineLock& operator=(const LocalMachineLock&) = delete;

private:
    std::vector<std::string> keys_;
    void* mutex_ = nullptr;
};

}  // namespace vorpa::test
