#include "release/download_url.h"

#include <gtest/gtest.h>

namespace vorpa::release {
namespace {

TEST(ValidateDownloadUrl, AcceptsAndRefusesByTheRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com/a.zip", nullptr},
        {"https://example.com/a.zip?x=1&y=2", nullptr},
        {"HTTPS://Example.com/a.zip", nullptr},
        {"https://127.0.0.1:8443/a.zip", nullptr},
        {"https://:@example.com/a.zip", nullptr},  // empty credentials are no credentials
        {"http://example.com/a.zip", kDownloadUrlMustBeHttps},
        {"https://user@example.com/a.zip", kDownloadUrlMustBeHttps},
        {"https://user:pw@example.com/a.zip", kDownloadUrlMustBeHttps},
        {"https://:pw@example.com/a.zip", kDownloadUrlMustBeHttps},
        {"https://example.com/a.zip#", kDownloadUrlMustBeHttps},
        {"https://example.com/a.zip#part", kDownloadUrlMustBeHttps},
        {"ftp://example.com/a.zip", kDownloadUrlMustBeHttps},
        {"file:///tmp/a.zip", kDownloadUrlMustBeHttps},
        {"mailto:someone@example.com", kDownloadUrlMustBeHttps},
        {"", kInvalidDownloadUrl},
        {"/relative/a.zip", kInvalidDownloadUrl},
        {"a.zip", kInvalidDownloadUrl},
        {"https://", kInvalidDownloadUrl},
        {"https://exa mple.com/", kInvalidDownloadUrl},
        {"https://example.com:99999/", kInvalidDownloadUrl},
    };
    for (auto [input, message] : cases) {
        auto result = validate_download_url(input);
        if (!message) {
            EXPECT_TRUE(result.ok()) << input << ": " << result.error();
        } else {
            ASSERT_FALSE(result.ok()) << input;
            EXPECT_EQ(result.error(), message) << input;
        }
    }
    EXPECT_EQ(validate_download_url("HTTPS://Example.com/a.zip")->href(), "https://example.com/a.zip");
}

TEST(HttpsRedirectPolicy, AtMostFourRedirectsToValidNewAddresses) {
    auto target = *parse_url("https://example.com/next");
    std::vector<std::string> requested;
    for (int i = 1; i <= 4; ++i) {
        requested.push_back("https://example.com/" + std::to_string(i));
        EXPECT_TRUE(https_redirect_policy(target, requested)) << "after " << i << " requests";
    }
    requested.push_back("https://example.com/5");
    EXPECT_FALSE(https_redirect_policy(target, requested)) << "the fifth redirect";

    std::vector<std::string> one = {"https://example.com/start"};
    EXPECT_FALSE(https_redirect_policy(*parse_url("http://example.com/x"), one));
    EXPECT_FALSE(https_redirect_policy(*parse_url("https://u:p@example.com/x"), one));
    EXPECT_FALSE(https_redirect_policy(*parse_url("https://example.com/x#f"), one));
    EXPECT_FALSE(https_redirect_policy(*parse_url("https://example.com/start"), one)) << "a loop";
    EXPECT_TRUE(https_redirect_policy(*parse_url("https://other.example:444/x?q"), one));
}

}  // namespace
}  // namespace vorpa::release
