/*
 * Stores proxy settings under the current user's Internet Settings key and checks what proxy
 * discovery and the HTTPS clients make of them. The tests write values with set() and then ask
 * system_proxy_configured(), discover_system_proxy() or clients(), so the values must be stored
 * before the question. Within a test a later set() replaces one value and leaves the others in
 * force. The last test goes the whole way and sends a download through a loopback proxy that the
 * registry names.
 */
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "release/route_loop.h"
#include "release/system_proxy.h"
#include "release_fixture.h"

namespace vorpa::release {
namespace {

using platform::RegistryValue;

class RegistryProxyTest : public ReleaseTest {
protected:
    // Goes through create_registry_key on every call, so no test has to create the key first. A
    // failed ASSERT returns from this helper, not from the test that called it; the test runs on
    // with the failure recorded.
    void set(const char* name, const RegistryValue& value) {
        auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, kInternetSettingsKey);
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE(key->set_value(name, value).ok());
    }
    // Pairs a type with free bytes, so a test can store data that does not fit its type, such as a
    // DWORD of two bytes.
    static RegistryValue raw(std::uint32_t type, std::string bytes) { return RegistryValue{type, std::move(bytes)}; }
};

TEST_F(RegistryProxyTest, MissingKeyMeansNoProxy) {
    EXPECT_FALSE(read_internet_settings());
    EXPECT_FALSE(system_proxy_configured());
}

TEST_F(RegistryProxyTest, EnabledButBlankServerIsNoProxy) {
    set("ProxyEnable", platform::registry_dword_value(1));
    for (const char* server : {"", "   "}) {
        set("ProxyServer", platform::registry_text_value(server));
        EXPECT_FALSE(system_proxy_configured()) << "'" << server << "'";
        // From here to the end of the loop body this variable hides the set() helper, so the
        // server value has to be stored above it.
        auto set = clients();
        EXPECT_FALSE(set.proxy);
        EXPECT_EQ(connection_routes(set).size(), 1u);
        // With no proxy found, the direct client keeps the full connect time-out instead of the
        // shorter direct_connect_with_proxy.
        EXPECT_EQ(set.direct.config().connect_timeout, options().timeouts.connect);
    }
}

TEST_F(RegistryProxyTest, EnableValueTypes) {
    set("ProxyServer", platform::registry_text_value("127.0.0.1:3128"));
    // Both DWORD byte orders count; text, a QWORD and a DWORD cut to two bytes do not. The raw
    // strings pass their length because a literal starting with a zero byte would otherwise end up
    // empty.
    const std::pair<RegistryValue, bool> cases[] = {
        {platform::registry_dword_value(1), true},
        {platform::registry_dword_value(0), false},
        {platform::registry_text_value("1"), false},
        {raw(platform::kRegDwordBigEndian, std::string("\x00\x00\x00\x01", 4)), true},
        {raw(platform::kRegDword, std::string("\x01\x00", 2)), false},
        {platform::registry_qword_value(1), false},
    };
    for (const auto& [value, enabled] : cases) {
        set("ProxyEnable", value);
        EXPECT_EQ(system_proxy_configured(), enabled) << value.type << "/" << value.bytes.size();
    }
}

TEST_F(RegistryProxyTest, ServerAndBypassForTheProxyClient) {
    set("ProxyEnable", platform::registry_dword_value(1));
    set("ProxyServer", platform::registry_text_value("ftp=f.test:21;http=h.test:80;https=s.test:443"));
    set("ProxyOverride", platform::registry_text_value("<local>;*.corp.example;host.test;10.*"));
    auto proxy = discover_system_proxy();
    ASSERT_TRUE(proxy);
    // The https entry wins although ftp and http come before it in the list.
    EXPECT_EQ(proxy->address, "http://s.test:443");
    // The entries <local> and 10.* are dropped, and *.corp.example loses its star.
    EXPECT_EQ(proxy->no_proxy, ".corp.example,host.test");

    set("ProxyServer", platform::registry_text_value("http=h.test:80"));
    EXPECT_EQ(discover_system_proxy()->address, "http://h.test:80");

    // Detected, but no address the proxy client could use.
    set("ProxyServer", platform::registry_text_value("ftp=f.test:21"));
    EXPECT_TRUE(system_proxy_configured());
    auto set = clients();
    EXPECT_FALSE(set.proxy);
    // The short connect time-out applies although set.proxy is empty: it follows from a proxy
    // being detected, not from its being usable.
    EXPECT_EQ(set.direct.config().connect_timeout, options().timeouts.direct_connect_with_proxy);
    EXPECT_EQ(env.diagnostic_codes(), (std::vector<std::string>{"I-NET-INIT-P-WB", "E-NET-INIT-P-101"}));
}

// A proxy setting without a port, as the system's proxy dialog stores it when the port is left
// empty: the proxy client reaches it at port 80, as Windows does.
TEST_F(RegistryProxyTest, AServerWithoutAPortIsReachedAtPort80) {
    set("ProxyEnable", platform::registry_dword_value(1));
    const std::pair<const char*, const char*> cases[] = {
        {"proxy.test", "http://proxy.test:80"},
        {"http=h.test;https=s.test", "http://s.test:80"},
        {"ftp=f.test:21;http=h.test", "http://h.test:80"},
        {"https=s.test:8443", "http://s.test:8443"},
    };
    for (const auto& [server, address] : cases) {
        set("ProxyServer", platform::registry_text_value(server));
        auto proxy = discover_system_proxy();
        ASSERT_TRUE(proxy) << server;
        EXPECT_EQ(proxy->address, address) << server;
    }
}

TEST_F(RegistryProxyTest, EnvironmentComesFirst) {
    set("ProxyEnable", platform::registry_dword_value(1));
    set("ProxyServer", platform::registry_text_value("registry.test:1"));
    test::EnvGuard variable("ALL_PROXY", "http://environment.test:2");
    EXPECT_EQ(discover_system_proxy()->address, "http://environment.test:2");
}

TEST_F(RegistryProxyTest, RegistryProxyCarriesTheDownload) {
    test::TestConnectProxy proxy;
    set("ProxyEnable", platform::registry_dword_value(1));
    set("ProxyServer", platform::registry_text_value("127.0.0.1:" + std::to_string(proxy.port())));
    // Nothing listens at this authority; the proxy maps it to the real server, so only a tunnelled
    // request can fetch the body.
    std::string unreachable = test::loopback_host() + ":" + std::to_string(test::unused_loopback_port());
    proxy.map_target(unreachable, server->port());
    server->on("/r.exe", test::ScriptedResponse::ok("bootstrapper"));
    auto set = clients();
    ASSERT_TRUE(set.proxy);
    std::string body;
    auto sink = DownloadSink::memory(body);
    auto result = download_over_routes(set, url_of("https://" + unreachable + "/r.exe"), NetworkOperation::RuntimeBootstrapper,
                                       32 * 1024 * 1024, [](std::uint64_t) { return Status(); }, sink);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(body, "bootstrapper");
    EXPECT_EQ(proxy.connect_targets(), (std::vector<std::string>{unreachable}));
    EXPECT_EQ(env.diagnostic_codes().back(), "I-NET-R1-OK-P");
}

}  // namespace
}  // namespace vorpa::release
