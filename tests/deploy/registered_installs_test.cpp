#include "deploy/registered_installs.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "deploy/registration_fixture.h"
#include "platform/registry.h"
#include "support/links.h"
#include "support/stand_in.h"
#include "support/temp_dir.h"
#include "support/user_registry.h"

namespace vorpa::deploy {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;
using platform::registry_dword_value;
using platform::registry_text_value;
using test::EnvGuard;
using test::TempDir;
using test_support::set_entry_text;
using test_support::uninstall_entry;

class RegisteredInstalls : public ::testing::Test {
protected:
    TempDir dir;
    test::UserRegistry registry{dir / "config"};

    fs::path make_install(const std::string& name) {
        fs::create_directories(dir / name);
        test::write_file(dir / name / "vorpa.exe", "program");
        return dir / name;
    }
};

// Registry text with POSIX paths in the system's own form: on Windows each absolute path (a "/"
// at the start, after a blank or after a quote) on drive C:, with backslashes.
std::string system_text(std::string_view posix) {
#ifdef _WIN32
    std::string text;
    for (std::size_t i = 0; i < posix.size(); ++i) {
        const char c = posix[i];
        if (c != '/') {
            text.push_back(c);
            continue;
        }
        if (i == 0 || posix[i - 1] == ' ' || posix[i - 1] == '\t' || posix[i - 1] == '"') text += "C:";
        text.push_back('\\');
    }
    return text;
#else
    return std::string(posix);
#endif
}
std::optional<std::string> system_text_or_none(const std::optional<std::string>& posix) {
    return posix ? std::optional<std::string>(system_text(std::string_view(*posix))) : std::nullopt;
}

TEST_F(RegisteredInstalls, InstallLocationAndUninstallStringRules) {
    struct Case {
        const char* what;
        std::optional<std::string> location, uninstall;
        std::optional<std::string> expected_location, expected_program;
    };
    const Case cases[] = {
        {"plain", "/opt/vorpa", std::nullopt, "/opt/vorpa", std::nullopt},
        {"quotes and blanks", "  \"/opt/my vorpa\" \t", std::nullopt, "/opt/my vorpa", std::nullopt},
        {"doubled quotes", "\"\"/opt/v\"\"", std::nullopt, "/opt/v", std::nullopt},
        {"only quotes and blanks fall back", " \"\" ", "\"/data/VorpaInstaller/VorpaSetup.exe\" --uninstall",
         "/data/VorpaInstaller", "/data/VorpaInstaller/VorpaSetup.exe"},
        {"missing location falls back", std::nullopt, "  /opt/My Apps/un install.EXE /S", "/opt/My Apps",
         "/opt/My Apps/un install.EXE"},
        {"exe inside a directory name", std::nullopt, "/opt/tools.exe/bin/un.exe\t--x", "/opt/tools.exe/bin",
         "/opt/tools.exe/bin/un.exe"},
        {"exe at the very end", std::nullopt, "/opt/un.exe", "/opt", "/opt/un.exe"},
        {"exe followed by other letters only", std::nullopt, "/opt/un.exeX", std::nullopt, std::nullopt},
        {"no closing quote", std::nullopt, "\"/opt/un.exe --uninstall", std::nullopt, std::nullopt},
        {"relative program", std::nullopt, "\"un.exe\" --uninstall", std::nullopt, std::nullopt},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a relative location is still a location", "apps/vorpa", std::nullopt, "apps/vorpa", std::nullopt},
        // Registry text is UTF-8 here: a Chinese name is the same name as a path.
        {"chinese location", "/opt/柏舟", std::nullopt, "/opt/柏舟", std::nullopt},
        {"chinese program", std::nullopt, "\"/opt/柏舟/VorpaSetup.exe\" --uninstall", "/opt/柏舟", "/opt/柏舟/VorpaSetup.exe"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "case" + std::to_string(n++);
        RegistryKey key = uninstall_entry(name);
        if (c.location) {
            ASSERT_TRUE(key.set_value("InstallLocation", registry_text_value(system_text(std::string_view(*c.location)))).ok());
        }
        if (c.uninstall) {
            ASSERT_TRUE(key.set_value("UninstallString", registry_text_value(system_text(std::string_view(*c.uninstall)))).ok());
        }
        auto location = read_install_location(key);
        auto program = program_from_uninstall_string(key);
        EXPECT_EQ(location ? std::optional<std::string>(path_to_utf8(*location)) : std::nullopt,
                  system_text_or_none(c.expected_location))
            << c.what;
        EXPECT_EQ(program ? std::optional<std::string>(path_to_utf8(*program)) : std::nullopt,
                  system_text_or_none(c.expected_program))
            << c.what;
    }
}

TEST_F(RegisteredInstalls, ValuesOfOtherTypesCountAsMissing) {
    RegistryKey key = uninstall_entry("typed");
    ASSERT_TRUE(key.set_value("InstallLocation", registry_dword_value(1)).ok());
    ASSERT_TRUE(key.set_value("UninstallString", platform::RegistryValue{platform::kRegBinary, "/opt/a.exe"}).ok());
    EXPECT_FALSE(read_install_location(key));
    EXPECT_FALSE(program_from_uninstall_string(key));
    // Text stored as an expandable string is text all the same.
    ASSERT_TRUE(key.set_value("InstallLocation", registry_text_value("/opt/b", platform::kRegExpandSz)).ok());
    EXPECT_EQ(*read_install_location(key), "/opt/b");
}

TEST_F(RegisteredInstalls, FoundInKeyOrderWithDuplicatesFolded) {
    EXPECT_TRUE(find_registered_installs().empty());  // no uninstall key at all

    fs::path current = make_install("Current");
    fs::path legacy = make_install("legacy");
    fs::create_directories(dir / "no-program");
    fs::create_directories(dir / "program-is-dir" / "vorpa.exe");
    VORPA_ASSERT_SYMLINK(current, dir / "current-link");

    // The second legacy key names the current directory through a link and a trailing separator.
    set_entry_text("柏舟AI", "InstallLocation", path_to_utf8(dir / "current-link") + "/");
    set_entry_text("com.baizhou.vorpa", "InstallLocation", path_to_utf8(legacy));
    set_entry_text("com.baizhou.vorpa.Setup", "InstallLocation", "  " + path_to_utf8(current) + "  ");
    set_entry_text("Other", "InstallLocation", path_to_utf8(make_install("other")));  // not one of ours
    EXPECT_EQ(find_registered_installs(), (std::vector<fs::path>{current, legacy}));

    // The current key's form stands even when a legacy key spells the same directory first.
    set_entry_text("com.baizhou.vorpa", "InstallLocation", path_to_utf8(dir / "current-link"));
    set_entry_text("柏舟AI", "InstallLocation", path_to_utf8(legacy));
    EXPECT_EQ(find_registered_installs(), (std::vector<fs::path>{current, legacy}));

    // Locations without vorpa.exe, with a directory of that name, or relative ones are left out.
    set_entry_text("com.baizhou.vorpa.Setup", "InstallLocation", path_to_utf8(dir / "no-program"));
    set_entry_text("com.baizhou.vorpa", "InstallLocation", path_to_utf8(dir / "program-is-dir"));
    set_entry_text("柏舟AI", "InstallLocation", "Current");
    EXPECT_TRUE(find_registered_installs().empty());

    // A location derived from the uninstall string counts like a written one.
    fs::path derived = make_install("derived");
    ASSERT_TRUE(uninstall_entry("com.baizhou.vorpa.Setup").delete_value("InstallLocation").ok());
    set_entry_text("com.baizhou.vorpa.Setup", "UninstallString", "\"" + path_to_utf8(derived / "uninstall.exe") + "\" /S");
    EXPECT_EQ(find_registered_installs(), (std::vector<fs::path>{derived}));
}

TEST_F(RegisteredInstalls, UnreadableStoreGivesNoInstallations) {
    VORPA_STAND_IN_ONLY("a registry store file that a writer can cut short");
    fs::create_directories(dir / "config" / "vorpa-setup" / "registry");
    test::write_file(dir / "config" / "vorpa-setup" / "registry" / "current-user.json", "{broken");
    EXPECT_TRUE(find_registered_installs().empty());
}

TEST_F(RegisteredInstalls, SameInstallDirComparesCanonicalLowerCaseForms) {
    fs::create_directories(dir / "Apps" / "Vorpa");
    VORPA_ASSERT_SYMLINK(dir / "Apps", dir / "junction");
    const fs::path base = dir / "Apps" / "Vorpa";
    struct Case {
        fs::path other;
        bool same;
    };
    const Case cases[] = {
        {base, true},
        {dir / "Apps" / "VORPA", true},             // letter case, tail missing on this file system
        {dir / "apps" / "vorpa" / "", true},        // trailing separator, two missing components
        {path_to_utf8(base) + "/.", true},
        {dir / "junction" / "Vorpa", true},         // through a link to the same place
        {dir / "Apps" / "Vorpa2", false},
        {dir / "Apps" / "Vorpa" / "sub", false},
        {"Apps/Vorpa", false},                      // relative: no canonical form
        {dir / "Apps" / ".." / "Apps" / "Vorpa", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_install_dir(base, c.other), c.same) << c.other;
    // Two directories that do not exist yet compare by their missing names too.
    EXPECT_TRUE(same_install_dir(dir / "New" / "Dir", dir / "new" / "DIR"));
    EXPECT_FALSE(same_install_dir("relative", "relative"));
}

}  // namespace
}  // namespace vorpa::deploy
