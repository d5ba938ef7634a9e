#pragma once
// The user's system proxy: whether one is configured (the choice of routes) and, for the proxy
// client, its address and bypass list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorpa::release {

// The proxy variables, in the order they are consulted.
inline constexpr std::string_view kProxyVariables[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY",
                                                       "http_proxy",  "ALL_PROXY",   "all_proxy"};
inline constexpr std::string_view kInternetSettingsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The current user's Internet Settings values that concern the proxy, as stored.
struct InternetSettings {
    std::optional<std::uint32_t> proxy_enable_type;  // registry type of ProxyEnable, when present
    std::string proxy_enable_bytes;                  // its raw data
    std::optional<std::string> proxy_server;         // ProxyServer as text, when it is text
    std::optional<std::string> proxy_override;       // ProxyOverride as text, when it is text
};

// The Internet Settings key of the current user, or nothing when it cannot be opened.
std::optional<InternetSettings> read_internet_settings();

// ProxyEnable: a REG_DWORD of exactly 4 bytes, or a REG_DWORD_BIG_ENDIAN of exactly 4 bytes;
// anything else counts as 0.
std::uint32_t proxy_enable_value(const InternetSettings& settings);

// Whether the user has a system proxy: the first proxy variable that is set, valid Unicode and
// not blank; otherwise ProxyEnable not 0 and ProxyServer not blank.
bool system_proxy_configured();

struct SystemProxy {
    std::string address;   // the proxy's URL ("http://" added when it names no scheme; an HTTP
                           // proxy without a port at 80, as Windows reaches it)
    std::string no_proxy;  // comma-separated hosts that bypass it
};

// Where the proxy client sends its requests: the variable that made the detection, else the
// https (or http, or common) entry of ProxyServer; the bypass list from NO_PROXY or ProxyOverride.
std::optional<SystemProxy> discover_system_proxy();

}  // namespace vorpa::release
