#pragma once
// The HTTPS clients of one task: the direct client and, when the user has a system proxy, the
// proxy client, with the route preference learnt from the task's downloads.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/settings.h"
#include "release/http_transport.h"

namespace vorpa::release {

inline constexpr const char* kHttpsInitFailed = "无法初始化 HTTPS 下载";

struct NetworkTimeouts {
    std::chrono::milliseconds connect{15000};
    // The direct client's connect time-out when a system proxy was detected.
    std::chrono::milliseconds direct_connect_with_proxy{5000};
    std::chrono::milliseconds read{60000};
};

struct HttpsClientOptions {
    // Extra trust anchors added to the system store.
    std::optional<std::filesystem::path> extra_ca_file;
    NetworkTimeouts timeouts;
};

// The production options: the settings' extra anchors and the built-in time-outs.
HttpsClientOptions https_client_options(const Settings& settings);

struct HttpsClientSet {
    HttpsClient direct;
    std::optional<HttpsClient> proxy;
    bool prefer_proxy = false;
};

struct ConnectionRoute {
    std::string_view label;  // "D" direct, "P" proxy
    const HttpsClient* client = nullptr;
};

// The common settings of both clients: user agent, time-outs, trust, the system proxy.
ClientConfig new_https_client_builder(const HttpsClientOptions& options);
// The same settings without any proxy and with the given connect time-out.
ClientConfig direct_route_builder(ClientConfig builder, std::chrono::milliseconds connect_timeout);

// Builds the task's clients, logging how; "无法初始化 HTTPS 下载" when not even the direct
// client can be built.
Result<HttpsClientSet> build_https_clients(const HttpsClientOptions& options);

// The routes to try, in order: ["D"], ["D", "P"], or ["P", "D"] when the proxy is preferred.
std::vector<ConnectionRoute> connection_routes(const HttpsClientSet& clients);

// After a successful download on the route with this label.
void remember_working_route(HttpsClientSet& clients, std::string_view label);

namespace testing {
// Test programs that run a whole task: until called again with nothing, the production options
// carry these time-outs in place of the built-in ones.
void use_network_timeouts(std::optional<NetworkTimeouts> timeouts);
}  // namespace testing

}  // namespace vorpa::release
