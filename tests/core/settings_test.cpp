#include "core/settings.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "support/temp_dir.h"

namespace vorpa {
namespace {

using test::EnvGuard;

struct CleanSettingsEnv {
    EnvGuard primary{std::string(kPrimaryOriginVariable), std::nullopt};
    EnvGuard mirror{std::string(kMirrorOriginVariable), std::nullopt};
    EnvGuard web{std::string(kWebOriginVariable), std::nullopt};
    EnvGuard webview2{std::string(kWebView2UrlVariable), std::nullopt};
    EnvGuard ca{std::string(kExtraCaFileVariable), std::nullopt};
};

TEST(Settings, DefaultsWithoutOverrides) {
    CleanSettingsEnv env;
    auto s = load_settings();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->primary_origin, kDefaultPrimaryOrigin);
    EXPECT_EQ(s->mirror_origin, kDefaultMirrorOrigin);
    EXPECT_EQ(s->web_origin, kDefaultWebOrigin);
    EXPECT_EQ(s->webview2_url, kDefaultWebView2Url);
    EXPECT_EQ(s->webview2_url.size(), 49u);
    EXPECT_FALSE(s->extra_ca_file);
    EXPECT_EQ(s->primary_manifest_url(),
              std::string(kDefaultPrimaryOrigin) + "/service/download/vorpa-install-windows-x64.json");
    EXPECT_EQ(s->mirror_manifest_url(),
              std::string(kDefaultMirrorOrigin) + "/Software/Windows/setup/vorpa-install-windows-x64.json");
}

TEST(Settings, OverridesAreApplied) {
    CleanSettingsEnv env;
    EnvGuard primary(std::string(kPrimaryOriginVariable), "https://127.0.0.1:4443");
    EnvGuard mirror(std::string(kMirrorOriginVariable), "HTTPS://Mirror.Test/");
    EnvGuard web(std::string(kWebOriginVariable), "https://web.test:443");
    EnvGuard webview2(std::string(kWebView2UrlVariable), "https://127.0.0.1:4443/fwlink/p/?LinkId=1");
    EnvGuard ca(std::string(kExtraCaFileVariable), "/tmp/anchors.pem");
    auto s = load_settings();
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->primary_origin, "https://127.0.0.1:4443");
    EXPECT_EQ(s->mirror_origin, "https://mirror.test");
    EXPECT_EQ(s->web_origin, "https://web.test");
    EXPECT_EQ(s->webview2_url, "https://127.0.0.1:4443/fwlink/p/?LinkId=1");
    EXPECT_EQ(s->extra_ca_file, std::filesystem::path("/tmp/anchors.pem"));
    EXPECT_EQ(s->primary_manifest_url(), "https://127.0.0.1:4443/service/download/vorpa-install-windows-x64.json");
}

TEST(Settings, RefusesAnythingButHttps) {
    const std::pair<std::string_view, const char*> cases[] = {
        {kPrimaryOriginVariable, "http://127.0.0.1:4443"},
        {kPrimaryOriginVariable, "https://127.0.0.1:4443/path"},
        {kMirrorOriginVariable, "https://user:pw@mirror.test"},
        {kMirrorOriginVariable, "mirror.test"},
        {kWebOriginVariable, "https://web.test/?q"},
        {kWebView2UrlVariable, "http://go.example/fwlink"},
        {kWebView2UrlVariable, "https://go.example/fwlink#x"},
        {kExtraCaFileVariable, ""},
    };
    for (auto [variable, value] : cases) {
        CleanSettingsEnv env;
        EnvGuard bad{std::string(variable), value};
        auto s = load_settings();
        ASSERT_FALSE(s.ok()) << variable << "=" << value;
        EXPECT_NE(s.error().find(variable), std::string::npos) << s.error();
    }
}

// The CA file's name reaches the path whole, in every script: on Windows the C runtime's ANSI
// copy of the environment would turn what the code page lacks into "?".
TEST(Settings, ExtraCaFileNameKeepsEveryCharacter) {
    CleanSettingsEnv env;
    const std::string name = path_to_utf8(std::filesystem::temp_directory_path()) + "/证书/柏舟AI 😀 한글 é.pem";
    EnvGuard ca(std::string(kExtraCaFileVariable), name);
    auto s = load_settings();
    ASSERT_TRUE(s.ok()) << s.error();
    ASSERT_TRUE(s->extra_ca_file);
    EXPECT_EQ(path_to_utf8(*s->extra_ca_file), name);
}

TEST(Settings, WebOriginAloneIgnoresTheOtherSettings) {
    {
        CleanSettingsEnv env;
        EXPECT_EQ(load_web_origin().value_or(""), kDefaultWebOrigin);
    }
    {
        // A bad value elsewhere fails the whole settings but not the agreement pages' origin.
        CleanSettingsEnv env;
        EnvGuard primary(std::string(kPrimaryOriginVariable), "http://127.0.0.1:4443");
        EnvGuard webview2(std::string(kWebView2UrlVariable), "ftp://go.example/fwlink");
        EnvGuard web(std::string(kWebOriginVariable), "HTTPS://Web.Test:8443/");
        EXPECT_FALSE(load_settings().ok());
        EXPECT_EQ(load_web_origin().value_or(""), "https://web.test:8443");
    }
    {
        CleanSettingsEnv env;
        EnvGuard web(std::string(kWebOriginVariable), "http://web.test");
        auto origin = load_web_origin();
        ASSERT_FALSE(origin.ok());
        EXPECT_EQ(origin.error(), "环境变量 VORPA_SETUP_WEB_ORIGIN 必须是 HTTPS 源地址（协议、主机和可选端口）: http://web.test");
    }
}

}  // namespace
}  // namespace vorpa
