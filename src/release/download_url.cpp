#include "release/download_url.h"

#include <algorithm>

namespace vorpa::release {

Result<Url> validate_download_url(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return fail(kInvalidDownloadUrl);
    if (url->scheme != "https" || !url->host || url->host->empty() || !url->username.empty() ||
        !url->password.empty() || url->fragment)
        return fail(kDownloadUrlMustBeHttps);
    return std::move(*url);
}

bool https_redirect_policy(const Url& target, std::span<const std::string> requested) {
    if (requested.size() > kMaxRedirects) return false;
    std::string href = target.href();
    if (!validate_download_url(href).ok()) return false;
    // A chain that comes back to an address it already asked for would only go round.
    return std::find(requested.begin(), requested.end(), href) == requested.end();
}

}  // namespace vorpa::release
