#pragma once
// A whole user environment in temporary directories for the registration tests: LOCALAPPDATA
// (installer data directory), the user's registry, the Start-menu Programs folder and the
// desktop (support/user_registry.h), and an install directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/path_text.h"
#include "core/manifest.h"
#include "core/sha256.h"
#include "platform/registry.h"
#include "platform/shell_link.h"
#include "support/file_modes.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "support/user_registry.h"

namespace vorpa::deploy::test_support {

// The test helpers every registration test uses, through `using namespace test_support`.
namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_file;
using test::TempDir;
using test::write_file;

inline constexpr const char* kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr const char* kSetupKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.baizhou.vorpa.Setup";

struct UserEnvironment {
    TempDir root;
    fs::path local = root / "local";
    fs::path data_dir = local / "VorpaInstaller";
    fs::path config = root / "config";
    fs::path xdg_data = root / "share";
    fs::path programs = xdg_data / "applications";
    fs::path home = root / "home";
    fs::path desktop = home / "Desktop";
    fs::path install = root / "Programs" / "Vorpa";
    EnvGuard local_env{"LOCALAPPDATA", path_to_utf8(local)};
    test::UserRegistry registry{config};

    UserEnvironment() {
        for (const auto& dir : {data_dir, config, programs, desktop, install}) fs::create_directories(dir);
        registry.set_shell_folders(programs, home, desktop);
    }

    // The stand-in's store file of the current user's hive (the tests of the store itself).
    fs::path hive_file() const { return config / "vorpa-setup" / "registry" / "current-user.json"; }
    // The whole registry of the user, to compare states.
    std::string registry_contents() const { return registry.contents(); }
    fs::path start_menu_link() const { return programs / u8"柏舟AI.lnk"; }
    fs::path desktop_link() const { return desktop / u8"柏舟AI.lnk"; }
    fs::path owned_list() const { return install / ".vorpa-install-owned.json"; }
    fs::path maintenance_copy() const { return data_dir / "VorpaSetup.exe"; }
};

// A link as this installer's shell-link service writes it, pointing to dir/vorpa.exe.
inline std::string link_bytes_to(const fs::path& dir, const std::string& program = "vorpa.exe") {
    return test::shell_link_bytes(dir / path_from_utf8(program), dir);
}

// A link file, or the bytes of one, as the tests compare them with link_bytes_to.
inline std::string link_of(const std::string& bytes) { return test::shell_link_contents(bytes); }
inline std::optional<std::string> link_of(const std::optional<std::string>& bytes) {
    return bytes ? std::optional<std::string>(link_of(*bytes)) : std::nullopt;
}
inline std::string link_file(const fs::path& file) { return link_of(test::read_file(file)); }

inline void write_link(const fs::path& file, const fs::path& dir, const std::string& program = "vorpa.exe") {
    test::write_shell_link(file, dir / path_from_utf8(program), dir);
}

inline platform::RegistryKey create_key(const std::string& path) {
    auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, path);
    EXPECT_TRUE(key.ok()) << path;
    return key.ok() ? *key : platform::RegistryKey();
}

inline void set_text(const platform::RegistryKey& key, const std::string& name, const std::string& text) {
    EXPECT_TRUE(key.set_value(name, platform::registry_text_value(text)).ok()) << name;
}

// The uninstall entry `name` of the test user (a key below the uninstall root), created when
// missing, and a text value set in it.
inline platform::RegistryKey uninstall_entry(std::string_view name) {
    return create_key(std::string(kUninstallRoot) + "\\" + std::string(name));
}
inline void set_entry_text(std::string_view name, const std::string& value, const std::string& text) {
    set_text(uninstall_entry(name), value, text);
}

inline std::optional<platform::RegistryValue> query(const std::string& key_path, const std::string& name) {
    auto key = platform::open_registry_key(platform::RegistryHive::CurrentUser, key_path);
    if (!key) return std::nullopt;
    auto value = key->query_value(name);
    if (!value) return std::nullopt;
    return *value;
}

inline std::optional<std::string> query_text(const std::string& key_path, const std::string& name) {
    auto value = query(key_path, name);
    if (!value) return std::nullopt;
    return platform::registry_value_text(*value);
}

inline bool key_exists(const std::string& path) {
    return platform::open_registry_key(platform::RegistryHive::CurrentUser, path).ok();
}

inline Manifest manifest_of(const std::string& version, const std::vector<std::string>& paths) {
    Manifest manifest;
    manifest.schema_version = 1;
    manifest.product_id = "com.baizhou.vorpa";
    manifest.platform = "windows-x64";
    manifest.version = version;
    for (const auto& path : paths) manifest.files.push_back(ReleaseFile{path, 1, std::string(64, 'a')});
    return manifest;
}

// The SHA-256 of a file's bytes (large files such as installer copies are compared by it).
inline std::string digest_of_file(const fs::path& path) {
    Sha256 digest;
    std::ifstream in(path, std::ios::binary);
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) digest.update(buffer, static_cast<std::size_t>(in.gcount()));
    return digest.finish_hex();
}

// Everything below a directory: relative path -> kind, permission bits and content digest
// (links by target).
using Tree = std::map<std::string, std::string>;
inline Tree tree_of(const fs::path& dir) {
    Tree tree;
    if (!fs::exists(dir)) return tree;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string rel = path_to_utf8(fs::relative(path, dir));
        const std::string mode = test::permission_text(path);
        if (it->is_symlink()) tree[rel] = "link " + path_to_utf8(fs::read_symlink(path));
        else if (it->is_directory()) tree[rel] = "dir " + mode;
        else tree[rel] = "file " + mode + " " + digest_of_file(path);
    }
    return tree;
}

inline std::string file_or_none(const fs::path& path) {
    return fs::exists(fs::symlink_status(path)) ? test::read_file(path) : std::string("<none>");
}

}  // namespace vorpa::deploy::test_support
