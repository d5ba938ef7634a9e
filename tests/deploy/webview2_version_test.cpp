/*
 * Pins how a registered version text is parsed, how versions compare with the minimum, and how the
 * registry views combine into one answer. The parser is tested directly on strings; the other
 * tests write the "pv" value and read it back through read_webview2_version and
 * webview2_runtime_ready. A value that cannot be parsed counts as no version, not as an error.
 */
#include <gtest/gtest.h>

#include "core/path_text.h"
#include "deploy/webview2_runtime.h"
#include "platform/registry.h"
#include "support/temp_dir.h"
#include "support/user_registry.h"

namespace vorpa::deploy {
namespace {

using platform::RegistryHive;
using test::EnvGuard;
using test::TempDir;

// The directory is declared before the registry that lives in it. The tests scope each instance in
// braces or to the whole test, so one is gone before the next is built.
struct Registry {
    TempDir dir;
    test::UserRegistry registry{dir / "config"};
    // The local machine's views of the runtime's key are this test's alone meanwhile.
    test::LocalMachineLock machine{{std::string(WEBVIEW2_CLIENT_KEY)}};

    // Takes a ready-made value so that tests can store other registry types; the text overload
    // below wraps a plain string for it.
    void set_pv(RegistryHive hive, const platform::RegistryValue& value) const {
        auto key = platform::create_registry_key(hive, WEBVIEW2_CLIENT_KEY);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->set_value("pv", value));
    }
    void set_pv(RegistryHive hive, std::string_view text) const { set_pv(hive, platform::registry_text_value(text)); }
};

TEST(WebView2Version, TextRule) {
    const std::pair<const char*, std::optional<RuntimeVersion>> cases[] = {
        {"120.0.2210.91", RuntimeVersion{{120, 0, 2210, 91}}},
        {"  110.0.1531.0\n", RuntimeVersion{{110, 0, 1531, 0}}},
        {"+110.+0.1531.0", RuntimeVersion{{110, 0, 1531, 0}}},
        {"4294967295.0.0.1", RuntimeVersion{{4294967295u, 0, 0, 1}}},
        {"0110.00.1531.0", RuntimeVersion{{110, 0, 1531, 0}}},
        {"0.0.0.0", std::nullopt},
        {"110.0.1531", std::nullopt},
        {"110.0.1531.0.1", std::nullopt},
        {"110.0.1531.x", std::nullopt},
        {"110..1531.0", std::nullopt},
        {"110.-0.1531.0", std::nullopt},
        {"110.0.1531.4294967296", std::nullopt},
        {"110.0.1531.0 beta", std::nullopt},
        {"110. 0.1531.0", std::nullopt},
        {"++110.0.1531.0", std::nullopt},
        {"+.0.1531.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_webview2_version(text), expected) << text;
}

TEST(WebView2Version, ComparedPartByPart) {
    EXPECT_LT((RuntimeVersion{{109, 9999, 9999, 99}}), WEBVIEW2_MIN_VERSION);
    EXPECT_GT((RuntimeVersion{{110, 0, 1531, 1}}), WEBVIEW2_MIN_VERSION);
    EXPECT_GT((RuntimeVersion{{110, 1, 0, 0}}), WEBVIEW2_MIN_VERSION);
    EXPECT_EQ((RuntimeVersion{{110, 0, 1531, 0}}), WEBVIEW2_MIN_VERSION);
}

TEST(WebView2Version, ReadyFromAnyViewWithTheHighestVersion) {
    {
        Registry registry;
        EXPECT_FALSE(webview2_runtime_ready());  // nothing registered
        registry.set_pv(RegistryHive::CurrentUser, "120.0.2210.91");
        EXPECT_TRUE(webview2_runtime_ready());
        EXPECT_EQ(read_webview2_version(RegistryHive::CurrentUser), (RuntimeVersion{{120, 0, 2210, 91}}));
        EXPECT_EQ(read_webview2_version(RegistryHive::LocalMachine64), std::nullopt);
    }
    {
        Registry registry;
        // One view that is too old is not enough; adding a sufficient one in another view turns
        // the answer without touching the first.
        registry.set_pv(RegistryHive::LocalMachine32, "109.0.1.1");
        EXPECT_FALSE(webview2_runtime_ready());
        registry.set_pv(RegistryHive::LocalMachine64, "111.0.1.1");
        EXPECT_TRUE(webview2_runtime_ready());
    }
    {
        Registry registry;
        registry.set_pv(RegistryHive::CurrentUser, "110.0.1531.0");  // equality suffices
        EXPECT_TRUE(webview2_runtime_ready());
        // Replaces the value set above, so readiness is worked out anew on each call and can be
        // lost again.
        registry.set_pv(RegistryHive::CurrentUser, "109.0.9999.99");
        EXPECT_FALSE(webview2_runtime_ready());
        // An absent-marked or malformed view does not hide a good one elsewhere.
        registry.set_pv(RegistryHive::CurrentUser, "0.0.0.0");
        registry.set_pv(RegistryHive::LocalMachine64, "110.0.1531.0.1");
        registry.set_pv(RegistryHive::LocalMachine32, "112.0.0.0");
        EXPECT_TRUE(webview2_runtime_ready());
    }
}

TEST(WebView2Version, ValueTypes) {
    Registry registry;
    // An expandable string is read like a plain one.
    registry.set_pv(RegistryHive::CurrentUser, platform::registry_text_value("120.0.0.1", platform::kRegExpandSz));
    EXPECT_EQ(read_webview2_version(RegistryHive::CurrentUser), (RuntimeVersion{{120, 0, 0, 1}}));
    // REG_MULTI_SZ: trailing NULs dropped; a second string becomes a line and spoils the value.
    registry.set_pv(RegistryHive::CurrentUser, platform::registry_text_value(std::string("120.0.0.2\0\0", 11), platform::kRegMultiSz));
    // The explicit length 11 is nine characters plus two NULs; without it the std::string would
    // end at the first NUL.
    EXPECT_EQ(read_webview2_version(RegistryHive::CurrentUser), (RuntimeVersion{{120, 0, 0, 2}}));
    registry.set_pv(RegistryHive::CurrentUser, platform::registry_text_value(std::string("120.0.0.2\0" "9\0\0", 13), platform::kRegMultiSz));
    EXPECT_EQ(read_webview2_version(RegistryHive::CurrentUser), std::nullopt);
    // A number is not text, so even 120, above the required major part, gives no version.
    registry.set_pv(RegistryHive::CurrentUser, platform::registry_dword_value(120));
    EXPECT_EQ(read_webview2_version(RegistryHive::CurrentUser), std::nullopt);
    // This test wrote only the current user's view, so no other view can make up for the unusable
    // value.
    EXPECT_FALSE(webview2_runtime_ready());
}

}  // namespace
}  // namespace vorpa::deploy
