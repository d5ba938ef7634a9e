/*
 * Builds the direct client and, when a system proxy is configured, a proxy client, then turns the
 * pair into an ordered list of routes. Options become a ClientConfig, the config becomes a client
 * through build_with_fallback, and the resulting set carries one changing fact: which route goes
 * first. connection_routes reads that flag and remember_working_route writes it, so the outcome of
 * one download shapes the order for the next.
 */
#include "release/https_clients.h"

#include <mutex>

#include <fmt/format.h>

#include "platform/install_log.h"
#include "release/system_proxy.h"

namespace vorpa::release {
namespace {

std::mutex g_test_timeouts_mutex;
std::optional<NetworkTimeouts> g_test_timeouts;

void log_code(std::string_view code) { platform::append_install_log(fmt::format("诊断码: {}", code)); }

// The configured trust first; when that cannot be built, the built-in (system) roots alone.
// A proxy client needs a proxy address; without one it cannot be built.
std::optional<HttpsClient> build_with_fallback(ClientConfig config, std::string_view label, bool needs_proxy) {
    auto build = [&]() -> std::optional<HttpsClient> {
        // HttpsClient::build takes an absent proxy to mean a direct connection, so without this
        // test the set could hold a second direct client labelled P.
        if (needs_proxy && !config.proxy) return std::nullopt;
        return HttpsClient::build(config);
    };
    if (auto client = build()) return client;
    log_code(fmt::format("I-NET-INIT-{}-WB", label));
    // The lambda holds config by reference, so this reset is what makes the second build() differ
    // from the first.
    config.extra_anchors.reset();
    if (auto client = build()) return client;
    log_code(fmt::format("E-NET-INIT-{}-101", label));
    return std::nullopt;
}

}  // namespace

HttpsClientOptions https_client_options(const Settings& settings) {
    HttpsClientOptions options;
    options.extra_ca_file = settings.extra_ca_file;
    std::lock_guard lock(g_test_timeouts_mutex);
    if (g_test_timeouts) options.timeouts = *g_test_timeouts;
    return options;
}

ClientConfig new_https_client_builder(const HttpsClientOptions& options) {
    ClientConfig config;
    config.connect_timeout = options.timeouts.connect;
    config.read_timeout = options.timeouts.read;
    config.extra_anchors = options.extra_ca_file;
    if (auto proxy = discover_system_proxy()) {
        config.proxy = proxy->address;
        config.no_proxy = proxy->no_proxy;
    }
    return config;
}

ClientConfig direct_route_builder(ClientConfig builder, std::chrono::milliseconds connect_timeout) {
    builder.proxy.reset();
    builder.no_proxy.clear();
    builder.connect_timeout = connect_timeout;
    return builder;
}

Result<HttpsClientSet> build_https_clients(const HttpsClientOptions& options) {
    bool proxy_detected = system_proxy_configured();
    // With the default time-outs the direct route gives up connecting after 5 s instead of 15 s
    // when a proxy is detected, so a switch to the proxy comes sooner.
    auto direct = build_with_fallback(
        direct_route_builder(new_https_client_builder(options),
                             proxy_detected ? options.timeouts.direct_connect_with_proxy : options.timeouts.connect),
        "D", false);
    if (!direct) return fail(kHttpsInitFailed);
    HttpsClientSet set{std::move(*direct), std::nullopt, false};
    // Without a proxy client the set simply has the direct route alone.
    if (proxy_detected) set.proxy = build_with_fallback(new_https_client_builder(options), "P", true);
    return set;
}

std::vector<ConnectionRoute> connection_routes(const HttpsClientSet& clients) {
    // The routes point into the set: it must stay in place, with its proxy client unchanged, while
    // they are used.
    if (!clients.proxy) return {{"D", &clients.direct}};
    if (clients.prefer_proxy) return {{"P", &*clients.proxy}, {"D", &clients.direct}};
    return {{"D", &clients.direct}, {"P", &*clients.proxy}};
}

void remember_working_route(HttpsClientSet& clients, std::string_view label) {
    if (clients.proxy) clients.prefer_proxy = label == "P";
}

namespace testing {
void use_network_timeouts(std::optional<NetworkTimeouts> timeouts) {
    std::lock_guard lock(g_test_timeouts_mutex);
    g_test_timeouts = timeouts;
}
}  // namespace testing

}  // namespace vorpa::release
