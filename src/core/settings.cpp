/*
 * Builds the settings from compiled-in defaults and environment overrides, and stops with a
 * message at the first override it refuses. process_settings keeps the outcome of its first load
 * for the life of the process, while load_web_origin reads its one variable again on each call.
 */
#include "core/settings.h"

#include <fmt/format.h>

#include "core/environment_text.h"
#include "core/path_text.h"
#include "core/url.h"

namespace vorpa {
namespace {

std::optional<std::string> env(std::string_view name) { return environment_text(name); }

bool plain_https(const Url& url) {
    return url.scheme == "https" && url.host && !url.host->empty() && !url.has_credentials() && !url.fragment;
}

// An origin: scheme, host and optional port, nothing after them but an optional "/".
Result<std::string> read_origin(std::string_view variable, std::string_view fallback) {
    auto value = env(variable);
    if (!value) return std::string(fallback);
    auto url = parse_url(*value);
    if (!url || !plain_https(*url) || url->path != "/" || url->query)
        return fail(fmt::format("环境变量 {} 必须是 HTTPS 源地址（协议、主机和可选端口）: {}", variable, *value));
    // Rebuilding the origin from host and port drops a trailing "/", so the manifest paths, which
    // start with "/", can be appended directly.
    std::string origin = "https://" + *url->host;
    if (url->port) origin += fmt::format(":{}", *url->port);
    return origin;
}

}  // namespace

Result<Settings> load_settings() {
    Settings settings;
    VORPA_ASSIGN_OR_RETURN(settings.primary_origin, read_origin(kPrimaryOriginVariable, kDefaultPrimaryOrigin));
    VORPA_ASSIGN_OR_RETURN(settings.mirror_origin, read_origin(kMirrorOriginVariable, kDefaultMirrorOrigin));
    VORPA_ASSIGN_OR_RETURN(settings.web_origin, read_origin(kWebOriginVariable, kDefaultWebOrigin));
    settings.webview2_url = std::string(kDefaultWebView2Url);
    if (auto value = env(kWebView2UrlVariable)) {
        auto url = parse_url(*value);
        // Unlike an origin, this address may have a path and a query, as the default does.
        if (!url || !plain_https(*url))
            return fail(fmt::format("环境变量 {} 必须是无凭据的 HTTPS 地址: {}", kWebView2UrlVariable, *value));
        settings.webview2_url = url->href();
    }
    if (auto value = env(kExtraCaFileVariable)) {
        // A variable that is set but empty is an error, not the same as unset.
        if (value->empty()) return fail(fmt::format("环境变量 {} 不能为空", kExtraCaFileVariable));
        settings.extra_ca_file = path_from_utf8(*value);
    }
    return settings;
}

Result<std::string> load_web_origin() { return read_origin(kWebOriginVariable, kDefaultWebOrigin); }

const Result<Settings>& process_settings() {
    // The static is initialised once, even with concurrent first calls, and an error is kept just
    // as a success is.
    static const Result<Settings> settings = load_settings();
    return settings;
}

}  // namespace vorpa
