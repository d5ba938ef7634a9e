/*
 * Finds the user's proxy in the environment variables first and in the Internet Settings only when
 * no variable gives one. The text found is turned into a URL with an explicit HTTP port, and the
 * bypass entries into a comma-separated list. system_proxy_configured and discover_system_proxy
 * consult the same sources in the same order, so a change to one usually needs the same change in
 * the other.
 */
#include "release/system_proxy.h"

#include <algorithm>
#include <vector>

#include "core/little_endian.h"
#include "core/unicode_case.h"
#include "platform/environment.h"

namespace vorpa::release {
namespace {

constexpr std::uint32_t kRegDword = 4;
constexpr std::uint32_t kRegDwordBigEndian = 5;

// Returns a view into the caller's text, which must outlive it; proxy_variable copies the result
// because its value is local.
std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::string> proxy_variable() {
    for (std::string_view name : kProxyVariables) {
        auto value = platform::environment_variable(name);
        // A variable that is set but blank does not end the search; the next name is tried.
        if (value && !trim_blanks(*value).empty()) return std::string(trim_blanks(*value));
    }
    return std::nullopt;
}

// Cuts at any one of the separator characters and drops blank parts, so "a; ;b" gives "a" and "b".
// The parts are views into the input.
std::vector<std::string_view> split_any(std::string_view s, std::string_view separators) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
        std::size_t at = s.find_first_of(separators, start);
        if (at == std::string_view::npos) at = s.size();
        auto part = trim_blanks(s.substr(start, at - start));
        if (!part.empty()) parts.push_back(part);
        start = at + 1;
    }
    return parts;
}

// The proxy's URL: "http://" when it names no scheme, and the port Windows takes for an HTTP
// proxy named without one (80) written out, so that neither transport falls back on a default
// of its library (libcurl's is 1080).
std::string proxy_url(std::string_view address) {
    std::string url = address.find("://") == std::string_view::npos ? "http://" + std::string(address)
                                                                     : std::string(address);
    const std::size_t authority = url.find("://") + 3;
    // Other schemes are returned unchanged, with or without a port.
    if (!equals_ignoring_ascii_case(std::string_view(url).substr(0, authority - 3), "http")) return url;
    const std::size_t end = std::min(url.find_first_of("/?#", authority), url.size());
    // The search runs backwards from the end of the authority, so an '@' in the path is not taken
    // for the end of the credentials, and a colon between user and password is not taken for the
    // port's.
    const std::size_t at = url.rfind('@', end - 1);
    const std::size_t host = at != std::string::npos && at >= authority ? at + 1 : authority;
    // The port's colon: after the closing bracket of an IPv6 address, else any colon of the host.
    std::size_t from = host;
    if (host < end && url[host] == '[') {
        const std::size_t bracket = url.find(']', host);
        from = bracket == std::string::npos || bracket >= end ? end : bracket + 1;
    }
    const std::size_t colon = url.find(':', from);
    if (colon == std::string::npos || colon >= end) url.insert(end, ":80");
    else if (colon + 1 == end) url.insert(end, "80");
    return url;
}

// "host:port" for every protocol, or "http=host:port;https=host:port;...".
std::optional<std::string> server_for_https(std::string_view proxy_server) {
    std::optional<std::string_view> https, http, common;
    for (auto entry : split_any(proxy_server, ";")) {
        std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) {
            if (!common) common = entry;
            continue;
        }
        auto protocol = trim_blanks(entry.substr(0, eq));
        auto address = trim_blanks(entry.substr(eq + 1));
        // An entry such as "https=" is ignored, which lets the http or common entry serve instead.
        if (address.empty()) continue;
        if (protocol == "https" && !https) https = address;
        if (protocol == "http" && !http) http = address;
    }
    if (https) return proxy_url(*https);
    if (http) return proxy_url(*http);
    if (common) return proxy_url(*common);
    return std::nullopt;
}

// ProxyOverride ("<local>;*.corp.example;host") as a bypass list; patterns other than a
// leading "*." have no equivalent and are left out.
std::string bypass_from_override(std::string_view proxy_override) {
    std::string out;
    for (auto entry : split_any(proxy_override, ";")) {
        std::string host;
        // Only the star is dropped and the dot stays: "<local>;*.corp.example;host" becomes
        // ".corp.example,host".
        if (entry.substr(0, 2) == "*.") host = std::string(entry.substr(1));
        else if (entry.find_first_of("*<>") == std::string_view::npos) host = std::string(entry);
        if (host.empty()) continue;
        if (!out.empty()) out += ",";
        out += host;
    }
    return out;
}

}  // namespace

std::uint32_t proxy_enable_value(const InternetSettings& settings) {
    if (!settings.proxy_enable_type || settings.proxy_enable_bytes.size() != 4) return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(settings.proxy_enable_bytes.data());
    if (*settings.proxy_enable_type == kRegDword)
        return le32(b);
    // The most significant byte comes first: 00 00 00 01 reads as 1.
    if (*settings.proxy_enable_type == kRegDwordBigEndian)
        return std::uint32_t(b[3]) | std::uint32_t(b[2]) << 8 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[0]) << 24;
    return 0;
}

// Tests only that ProxyServer is not blank; its entries are parsed in discover_system_proxy.
bool system_proxy_configured() {
    if (proxy_variable()) return true;
    auto settings = read_internet_settings();
    if (!settings) return false;
    return proxy_enable_value(*settings) != 0 && settings->proxy_server &&
           !trim_blanks(*settings->proxy_server).empty();
}

std::optional<SystemProxy> discover_system_proxy() {
    if (auto variable = proxy_variable()) {
        SystemProxy proxy{proxy_url(*variable), {}};
        for (std::string_view name : {"NO_PROXY", "no_proxy"}) {
            // The first of the two names that yields a value ends the search, even if it is blank.
            // ProxyOverride is not consulted for a proxy that came from a variable.
            if (auto value = platform::environment_variable(name)) {
                proxy.no_proxy = std::string(trim_blanks(*value));
                break;
            }
        }
        return proxy;
    }
    auto settings = read_internet_settings();
    if (!settings || proxy_enable_value(*settings) == 0 || !settings->proxy_server) return std::nullopt;
    auto address = server_for_https(*settings->proxy_server);
    if (!address) return std::nullopt;
    return SystemProxy{*address, settings->proxy_override ? bypass_from_override(*settings->proxy_override) : ""};
}

}  // namespace vorpa::release
