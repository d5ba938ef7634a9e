#include "release/https_clients.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "release/system_proxy.h"
#include "release_fixture.h"

namespace vorpa::release {
namespace {

using std::chrono::milliseconds;
using test::EnvGuard;

TEST(HttpsClientDefaults, ProductionSettingsArePinned) {
    NetworkTimeouts timeouts;
    EXPECT_EQ(timeouts.connect, milliseconds(15000));
    EXPECT_EQ(timeouts.direct_connect_with_proxy, milliseconds(5000));
    EXPECT_EQ(timeouts.read, milliseconds(60000));
    EXPECT_EQ(DOWNLOAD_TICK, milliseconds(100));
    EXPECT_EQ(kUserAgent, "VorpaSetup/0.1.1");
    EXPECT_EQ(kMaxRedirects, 4u);

    Settings settings;
    settings.extra_ca_file = "/anchors.pem";
    HttpsClientOptions options = https_client_options(settings);
    EXPECT_EQ(options.extra_ca_file, std::filesystem::path("/anchors.pem"));
    EXPECT_EQ(options.timeouts.connect, milliseconds(15000));
    EXPECT_EQ(options.timeouts.direct_connect_with_proxy, milliseconds(5000));
    EXPECT_EQ(options.timeouts.read, milliseconds(60000));
}

TEST(HttpsClientDefaults, BuildersSetTimeoutsTrustAndProxy) {
    test::NetworkTestEnv env;
    EnvGuard proxy("HTTPS_PROXY", "proxy.test:3128");
    EnvGuard no_proxy("NO_PROXY", "internal.test");
    HttpsClientOptions options;
    options.extra_ca_file = "/anchors.pem";
    ClientConfig common = new_https_client_builder(options);
    EXPECT_EQ(common.connect_timeout, milliseconds(15000));
    EXPECT_EQ(common.read_timeout, milliseconds(60000));
    EXPECT_EQ(common.proxy, "http://proxy.test:3128");
    EXPECT_EQ(common.no_proxy, "internal.test");
    EXPECT_EQ(common.extra_anchors, std::filesystem::path("/anchors.pem"));
    ClientConfig direct = direct_route_builder(common, milliseconds(5000));
    EXPECT_FALSE(direct.proxy);
    EXPECT_EQ(direct.no_proxy, "");
    EXPECT_EQ(direct.connect_timeout, milliseconds(5000));
    EXPECT_EQ(direct.extra_anchors, common.extra_anchors);
}

TEST(SystemProxy, DetectionFromTheEnvironment) {
    test::NetworkTestEnv env;
    EXPECT_FALSE(system_proxy_configured());
    {
        EnvGuard blank("HTTPS_PROXY", "   ");
        EXPECT_FALSE(system_proxy_configured());
        EnvGuard lower("http_proxy", " http://127.0.0.1:9 ");
        EXPECT_TRUE(system_proxy_configured());
        EXPECT_EQ(discover_system_proxy()->address, "http://127.0.0.1:9");
    }
    {
#ifdef _WIN32
        // Windows keeps the environment in UTF-16: there a lone surrogate is not Unicode.
        EnvGuard invalid("HTTPS_PROXY", std::nullopt);
        ASSERT_TRUE(SetEnvironmentVariableW(L"HTTPS_PROXY", L"http://\xD800:1"));
#else
        EnvGuard invalid("HTTPS_PROXY", "http://\xFF\xFE:1");
#endif
        EXPECT_FALSE(system_proxy_configured()) << "a value that is not Unicode is passed over";
        EnvGuard all("all_proxy", "socks5://127.0.0.1:1080");
        EXPECT_TRUE(system_proxy_configured());
        EXPECT_EQ(discover_system_proxy()->address, "socks5://127.0.0.1:1080");
    }
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        EnvGuard one(name, "127.0.0.1:3128");
        EXPECT_TRUE(system_proxy_configured()) << name;
    }
}

// An HTTP proxy named without a port is reached at port 80, the port Windows takes for its proxy
// setting given so; the address handed to the proxy client says so. Other ports, and other
// schemes' defaults, stay.
TEST(SystemProxy, AnHttpProxyWithoutAPortIsReachedAtPort80) {
    test::NetworkTestEnv env;
    const std::pair<const char*, const char*> cases[] = {
        {"proxy.test", "http://proxy.test:80"},
        {"http://proxy.test", "http://proxy.test:80"},
        {"HTTP://proxy.test/", "HTTP://proxy.test:80/"},
        {"proxy.test:", "http://proxy.test:80"},
        {"http://user:secret@proxy.test", "http://user:secret@proxy.test:80"},
        {"http://[::1]", "http://[::1]:80"},
        {"代理.test", "http://代理.test:80"},
        {"proxy.test:80", "http://proxy.test:80"},
        {"proxy.test:8080", "http://proxy.test:8080"},
        {"[::1]:3128", "http://[::1]:3128"},
        {"http://u@proxy.test:3128/", "http://u@proxy.test:3128/"},
        {"https://proxy.test", "https://proxy.test"},
        {"socks5://proxy.test", "socks5://proxy.test"},
    };
    for (const auto& [given, address] : cases) {
        EnvGuard variable("HTTPS_PROXY", given);
        auto proxy = discover_system_proxy();
        ASSERT_TRUE(proxy) << given;
        EXPECT_EQ(proxy->address, address) << given;
    }
}

TEST(SystemProxy, ProxyEnableValueByTypeAndSize) {
    auto value = [](std::optional<std::uint32_t> type, std::string bytes) {
        InternetSettings s;
        s.proxy_enable_type = type;
        s.proxy_enable_bytes = std::move(bytes);
        return proxy_enable_value(s);
    };
    EXPECT_EQ(value(4, std::string("\x01\x00\x00\x00", 4)), 1u);
    EXPECT_EQ(value(5, std::string("\x00\x00\x00\x01", 4)), 1u);
    EXPECT_EQ(value(5, std::string("\x01\x00\x00\x00", 4)), 0x01000000u);
    EXPECT_EQ(value(1, std::string("1\0", 2)), 0u) << "text counts as 0";
    EXPECT_EQ(value(4, std::string("\x01\x00\x00", 3)), 0u);
    EXPECT_EQ(value(4, std::string("\x01\x00\x00\x00\x00", 5)), 0u);
    EXPECT_EQ(value(11, std::string("\x01\x00\x00\x00", 4)), 0u);
    EXPECT_EQ(value(std::nullopt, ""), 0u);
}

class HttpsClientsTest : public ReleaseTest {};

TEST_F(HttpsClientsTest, NoProxyGivesTheDirectRouteAlone) {
    auto set = clients();
    EXPECT_FALSE(set.proxy);
    EXPECT_FALSE(set.prefer_proxy);
    EXPECT_EQ(set.direct.config().connect_timeout, options().timeouts.connect);
    EXPECT_FALSE(set.direct.config().proxy);
    auto routes = connection_routes(set);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].label, "D");
    EXPECT_EQ(routes[0].client, &set.direct);
    remember_working_route(set, "P");
    EXPECT_FALSE(set.prefer_proxy) << "nothing to prefer without a proxy client";
    EXPECT_TRUE(env.diagnostic_codes().empty());
}

TEST_F(HttpsClientsTest, DetectedProxyGivesTwoRoutesAndAShortDirectConnect) {
    EnvGuard blank("HTTPS_PROXY", " ");
    EnvGuard proxy("http_proxy", "http://127.0.0.1:3128");
    auto set = clients();
    ASSERT_TRUE(set.proxy);
    EXPECT_EQ(set.direct.config().connect_timeout, options().timeouts.direct_connect_with_proxy);
    EXPECT_FALSE(set.direct.config().proxy);
    EXPECT_EQ(set.proxy->config().connect_timeout, options().timeouts.connect);
    EXPECT_EQ(set.proxy->config().proxy, "http://127.0.0.1:3128");

    auto labels = [&] {
        std::vector<std::string_view> out;
        for (const auto& route : connection_routes(set)) out.push_back(route.label);
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string_view>{"D", "P"}));
    remember_working_route(set, "P");
    EXPECT_TRUE(set.prefer_proxy);
    EXPECT_EQ(labels(), (std::vector<std::string_view>{"P", "D"}));
    EXPECT_EQ(connection_routes(set)[0].client, &*set.proxy);
    remember_working_route(set, "D");
    EXPECT_EQ(labels(), (std::vector<std::string_view>{"D", "P"}));
}

TEST_F(HttpsClientsTest, UnusableProxyLeavesTheDirectRouteAlone) {
    EnvGuard proxy("HTTPS_PROXY", "ftp://127.0.0.1:21");
    auto set = clients();
    EXPECT_FALSE(set.proxy);
    EXPECT_EQ(set.direct.config().connect_timeout, options().timeouts.direct_connect_with_proxy);
    EXPECT_EQ(connection_routes(set).size(), 1u);
    EXPECT_EQ(env.diagnostic_codes(), (std::vector<std::string>{"I-NET-INIT-P-WB", "E-NET-INIT-P-101"}));
}

TEST_F(HttpsClientsTest, UnreadableAnchorsFallBackToTheSystemStore) {
    auto o = options();
    o.extra_ca_file = env.dir() / "missing.pem";
    auto set = build_https_clients(o);
    ASSERT_TRUE(set.ok());
    EXPECT_FALSE(set->direct.config().extra_anchors);
    EXPECT_EQ(env.diagnostic_codes(), (std::vector<std::string>{"I-NET-INIT-D-WB"}));

    // Without the test CA the loopback server's certificate is not trusted.
    server->on("/x", test::ScriptedResponse::ok("x"));
    auto request = set->direct.prepare_get(url("/x"));
    ASSERT_TRUE(request);
    std::string body;
    auto sink = DownloadSink::memory(body);
    auto result = stream_download(*request, [](std::uint64_t) { return Status(); }, NetworkOperation::PrimaryManifest, "D",
                                  std::nullopt, sink);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(env.diagnostic_codes().back(), "E-NET-M1-D-203");

    test::write_file(env.dir() / "garbage.pem", "not a certificate");
    o.extra_ca_file = env.dir() / "garbage.pem";
    ASSERT_TRUE(build_https_clients(o).ok());
    EXPECT_EQ(env.diagnostic_codes().back(), "I-NET-INIT-D-WB");
}

TEST_F(HttpsClientsTest, NoDirectClientAtAllIsAnInitialisationFailure) {
    testing::fail_next_client_builds(2);
    auto set = build_https_clients(options());
    ASSERT_FALSE(set.ok());
    EXPECT_EQ(set.error(), "无法初始化 HTTPS 下载");
    EXPECT_EQ(env.diagnostic_codes(), (std::vector<std::string>{"I-NET-INIT-D-WB", "E-NET-INIT-D-101"}));
}

TEST_F(HttpsClientsTest, EachClientFallsBackOnItsOwn) {
    EnvGuard proxy("HTTPS_PROXY", "http://127.0.0.1:3128");
    testing::fail_next_client_builds(1);
    auto first = build_https_clients(options());
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(first->proxy);
    EXPECT_FALSE(first->direct.config().extra_anchors) << "the direct client took the fallback";
    EXPECT_TRUE(first->proxy->config().extra_anchors) << "the proxy client did not need it";
    EXPECT_EQ(env.diagnostic_codes(), (std::vector<std::string>{"I-NET-INIT-D-WB"}));

    auto o = options();
    o.extra_ca_file = env.dir() / "missing.pem";
    auto second = build_https_clients(o);
    ASSERT_TRUE(second.ok());
    ASSERT_TRUE(second->proxy);
    EXPECT_EQ(env.diagnostic_codes(),
              (std::vector<std::string>{"I-NET-INIT-D-WB", "I-NET-INIT-D-WB", "I-NET-INIT-P-WB"}));
}

}  // namespace
}  // namespace vorpa::release
