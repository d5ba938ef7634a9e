// The loopback test servers stop while connections are still being served: destroying one
// closes every connection it holds, and its connection threads are done before the state they
// serve from goes away (a connection thread that outlived it read a destroyed server; the
// killed-installer and download tests, which leave connections mid-transfer, met it at random).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_server.h"

namespace vorpa::test {
namespace {

void wait_until(const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct HeldConnectionCase {
    const char* name;
    TestServer::Mode mode;
    ScriptedResponse response;  // served at /held
    const char* request;        // sent once connected (nothing: the connection only opens)
    const char* received;       // what the client receives before the server goes
};

ScriptedResponse never_responds() {
    ScriptedResponse r;
    r.never_respond = true;
    return r;
}

ScriptedResponse stalls_after(std::uint64_t bytes) {
    ScriptedResponse r = ScriptedResponse::ok("0123456789");
    r.stall_after_bytes = bytes;
    return r;
}

ScriptedResponse delayed_for_an_hour() {
    ScriptedResponse r = ScriptedResponse::ok("late");
    r.delay_before_head = std::chrono::hours(1);
    return r;
}

constexpr const char* kRequest = "GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

TEST(LoopbackServers, DestroyedWhileConnectionsAreServedClosesThem) {
    const HeldConnectionCase cases[] = {
        {"silent listener", TestServer::Mode::Silent, {}, "", ""},
        {"TLS handshake pending", TestServer::Mode::Https, {}, "", ""},
        {"request never answered", TestServer::Mode::PlainHttp, never_responds(), kRequest, ""},
        {"body stalled", TestServer::Mode::PlainHttp, stalls_after(4), kRequest,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123"},
        {"head delayed", TestServer::Mode::PlainHttp, delayed_for_an_hour(), kRequest, ""},
    };
    TempDir dir;
    TestCa ca(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<TestServer>(c.mode, &ca);
        server->on("/held", c.response);
        LoopbackConnection client(server->port());
        ASSERT_TRUE(client.send(c.request));
        if (*c.request) {
            wait_until([&] { return server->request_count("/held") == 1; });
        } else {
            wait_until([&] { return server->connection_count() == 1; });
        }
        EXPECT_EQ(client.read(std::strlen(c.received)), c.received);
        server.reset();
        EXPECT_EQ(client.read_to_end(), "");
    }
}

TEST(LoopbackServers, DestroyedRightAfterConnectionsArrive) {
    // The connection threads start while the server is being destroyed.
    for (int i = 0; i < 200; ++i) {
        auto server = TestServer::plain_http();
        LoopbackConnection first(server->port());
        LoopbackConnection second(server->port());
        ASSERT_TRUE(second.send(kRequest));
        server.reset();
        first.read_to_end();
        std::string answer = second.read_to_end();
        // Either the request was answered (404: no route) or the connection was closed first.
        EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 404 ", 0) == 0) << answer;
    }
}

TEST(LoopbackServers, ProxyDestroyedWhileTunnelIsOpenClosesIt) {
    auto upstream = TestServer::silent();
    auto proxy = std::make_unique<TestConnectProxy>();
    LoopbackConnection client(proxy->port());
    const std::string authority = "127.0.0.1:" + std::to_string(upstream->port());
    ASSERT_TRUE(client.send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    EXPECT_EQ(client.read(established.size()), established);
    wait_until([&] { return upstream->connection_count() == 1; });
    proxy.reset();
    EXPECT_EQ(client.read_to_end(), "");
}

}  // namespace
}  // namespace vorpa::test
