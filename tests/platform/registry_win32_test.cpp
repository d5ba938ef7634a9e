// The Win32 registry service on the real registry, below a key of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/utf16.h"
#include "platform/fault_injection.h"
#include "platform/registry.h"
#include "support/links.h"

namespace vorpa::platform {
namespace {

// A fresh key below HKCU\Software\VorpaSetupTests, removed with everything below it at the end.
class RegistryWin32 : public ::testing::Test {
protected:
    // Relative to the root of HKCU, and kept for TearDown, which deletes by path.
    std::string base;
    RegistryKey key;

    void SetUp() override {
        std::random_device random;
        // The random number keeps runs apart that overlap or that left keys behind.
        base = "Software\\VorpaSetupTests\\run-" + std::to_string(random());
        auto created = create_registry_key(RegistryHive::CurrentUser, base);
        ASSERT_TRUE(created) << created.error().text();
        key = *created;
    }
    // Runs even when SetUp failed. In that case the open inside remove_tree fails and nothing is
    // deleted.
    void TearDown() override { remove_tree(RegistryKey::root(RegistryHive::CurrentUser), base); }

    // Deletes depth first, because delete_subkey refuses a key that still has subkeys. Each path
    // is relative to the parent handle: for run-7 with Uninstall\X below it, X goes first, then
    // Uninstall, then run-7. Errors are ignored, since this is only cleanup.
    static void remove_tree(const RegistryKey& parent, const std::string& path) {
        auto opened = parent.open(path, RegistryAccess::All);
        if (!opened) return;
        // The names are collected before the first delete, so removing children does not disturb
        // the enumeration.
        if (auto children = opened->subkeys())
            for (const std::string& child : *children) remove_tree(*opened, child);
        (void)parent.delete_subkey(path);
    }
};

TEST_F(RegistryWin32, TypedValuesReadBackExactly) {
    // The empty name stands for the key's default value. The expandable text must come back with
    // %LOCALAPPDATA% unexpanded, and 0xDEADBEEF has its top bit set, which would show any signed
    // conversion.
    const std::vector<std::pair<std::string, RegistryValue>> values = {
        {"DisplayName", registry_text_value("柏舟AI")},
        {"UninstallString", registry_text_value("\"C:\\Users\\张伟\\VorpaSetup.exe\" --uninstall")},
        {"Path", registry_text_value("%LOCALAPPDATA%\\Vorpa", kRegExpandSz)},
        {"Size", registry_dword_value(0xDEADBEEF)},
        {"Big", registry_qword_value(0x0123456789ABCDEFull)},
        {"Raw", RegistryValue{kRegBinary, std::string("\x00\x01\xFF", 3)}},
        {"List", RegistryValue{kRegMultiSz, utf8_to_utf16le(std::string("a\0b\0\0", 5))}},
        {"", registry_text_value("default value")},
    };
    for (const auto& [name, value] : values) ASSERT_TRUE(key.set_value(name, value)) << name;
    // Reading starts after the last write, so a value overwritten by a later one would be noticed.
    for (const auto& [name, value] : values) {
        auto read = key.query_value(name);
        ASSERT_TRUE(read) << name;
        EXPECT_EQ(*read, value) << name;
    }
    EXPECT_EQ(*key.query_text("displayname"), "柏舟AI");  // names ignore case
    // The NUL between the strings becomes a line feed and the closing NULs are dropped, as with
    // the JSON store.
    EXPECT_EQ(*key.query_text("List"), "a\nb");
    EXPECT_EQ(key.query_text("Size").error().code, test::os_codes().invalid_data);
    EXPECT_TRUE(key.query_value("Missing").error().not_found());

    // Enumeration gives every value once (Windows keeps them in their order; Wine sorts them).
    auto listed = key.values();
    ASSERT_TRUE(listed);
    // Takes a copy, so both lists can be put into name order without changing the originals.
    auto sorted = [](std::vector<std::pair<std::string, RegistryValue>> v) {
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return v;
    };
    EXPECT_EQ(sorted(*listed), sorted(values));

    ASSERT_TRUE(key.delete_value("Raw"));
    EXPECT_TRUE(key.delete_value("Raw").error().not_found());
    EXPECT_TRUE(key.query_value("Raw").error().not_found());
}

TEST_F(RegistryWin32, KeysAccessAndDeletion) {
    // Uninstall itself does not exist yet and is created on the way.
    ASSERT_TRUE(key.create("Uninstall\\com.baizhou.vorpa.Setup"));
    ASSERT_TRUE(key.create("Uninstall\\柏舟AI"));
    auto uninstall = key.open("UNINSTALL");  // names ignore case
    ASSERT_TRUE(uninstall);
    auto names = uninstall->subkeys();
    ASSERT_TRUE(names);
    // The order of enumeration is not part of the contract, so the names are sorted before they
    // are compared.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"com.baizhou.vorpa.Setup", "柏舟AI"}));

    // A key opened for reading refuses changes.
    auto read_only = key.open("Uninstall\\柏舟AI", RegistryAccess::Read);
    ASSERT_TRUE(read_only);
    EXPECT_EQ(read_only->set_value("x", registry_dword_value(1)).error().kind, OsError::Kind::AccessDenied);

    // A key with subkeys is not deleted; a leaf is; a missing one is not found.
    EXPECT_EQ(key.delete_subkey("Uninstall").error().kind, OsError::Kind::AccessDenied);
    // Opened before the delete, to have a handle that outlives its key.
    auto leaf = key.open("Uninstall\\com.baizhou.vorpa.Setup", RegistryAccess::All);
    ASSERT_TRUE(leaf);
    ASSERT_TRUE(key.delete_subkey("Uninstall\\com.baizhou.vorpa.Setup"));
    EXPECT_TRUE(key.delete_subkey("Uninstall\\com.baizhou.vorpa.Setup").error().not_found());
    EXPECT_TRUE(key.open("Uninstall\\com.baizhou.vorpa.Setup").error().not_found());
    // The handle of the deleted key stays a handle to a deleted key.
    auto stale = leaf->set_value("x", registry_dword_value(1));
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error().code, 1018);  // ERROR_KEY_DELETED

    // The same three malformed paths as in the JSON store's test, but here only the failure is
    // checked and not its code.
    for (const char* invalid : {"a\\\\b", "\\a", "a\\"}) {
        EXPECT_FALSE(key.create(invalid).ok()) << invalid;
        EXPECT_FALSE(key.open(invalid).ok()) << invalid;
    }
}

TEST_F(RegistryWin32, AnInjectedFailureChangesNothing) {
    ASSERT_TRUE(key.set_value("DisplayVersion", registry_text_value("1.0.0")));
    // The very next write fails with code 5, which is ERROR_ACCESS_DENIED on Windows.
    arm_fault(FaultPoint::RegistryWrite, 1, 5);
    auto failed = key.set_value("DisplayVersion", registry_text_value("2.0.0"));
    // Disarmed before the assertions, since this fixture's TearDown does not clear faults and a
    // failed ASSERT would leave the test early.
    clear_faults();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, 5);
    // The old version must still be there in full.
    EXPECT_EQ(*key.query_text("DisplayVersion"), "1.0.0");
}

// Does without the fixture, whose key lies in HKCU, while this test needs HKLM.
TEST(RegistryViewsWin32, TheTwoLocalMachineViewsAreApart) {
    std::random_device random;
    const std::string path = "Software\\VorpaSetupTests\\view-" + std::to_string(random());
    auto in32 = create_registry_key(RegistryHive::LocalMachine32, path);
    // HKLM is normally writable only for administrators, so a refusal skips the test. Other errors
    // still fail it.
    if (!in32 && in32.error().kind == OsError::Kind::AccessDenied) GTEST_SKIP() << "needs write access to HKLM";
    ASSERT_TRUE(in32) << in32.error().text();
    ASSERT_TRUE(in32->set_value("pv", registry_text_value("120.0.1")));
    // The 32-bit view of Software is WOW6432Node in the 64-bit one, and not Software itself.
    EXPECT_TRUE(open_registry_key(RegistryHive::LocalMachine64, path).error().not_found());
    // Puts WOW6432Node behind the first component: Software\VorpaSetupTests\view-7 becomes
    // Software\WOW6432Node\VorpaSetupTests\view-7.
    const std::string redirected = "Software\\WOW6432Node\\" + path.substr(std::string("Software\\").size());
    auto seen = open_registry_key(RegistryHive::LocalMachine64, redirected);
    ASSERT_TRUE(seen) << seen.error().text();
    EXPECT_EQ(*seen->query_text("pv"), "120.0.1");
    // Cleanup goes through the 32-bit view, where the key was created, so no redirected path is
    // needed.
    auto root32 = open_registry_key(RegistryHive::LocalMachine32, "Software\\VorpaSetupTests", RegistryAccess::All);
    ASSERT_TRUE(root32);
    // Only the last component, such as view-7, is passed, because the name is relative to the
    // opened parent.
    ASSERT_TRUE(root32->delete_subkey(path.substr(std::string("Software\\VorpaSetupTests\\").size())));
}

}  // namespace
}  // namespace vorpa::platform
