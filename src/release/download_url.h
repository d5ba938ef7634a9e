#pragma once
// The rule for every download URL and redirect target.
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/url.h"

namespace vorpa::release {

inline constexpr const char* kInvalidDownloadUrl = "下载地址无效";
inline constexpr const char* kDownloadUrlMustBeHttps = "下载地址必须使用无凭据的 HTTPS";
inline constexpr std::string_view kInvalidRedirectText = "invalid HTTPS redirect";
inline constexpr std::size_t kMaxRedirects = 4;

// An absolute https URL with a host and without user name, password or fragment.
Result<Url> validate_download_url(std::string_view text);

// Whether to follow a redirect to target, given the URLs already requested in this chain
// (the first request included): at most 4 redirects, each to a valid download URL that was
// not requested before in the chain.
bool https_redirect_policy(const Url& target, std::span<const std::string> requested);

}  // namespace vorpa::release
