#include "core/url.h"

#include <gtest/gtest.h>

namespace vorpa {
namespace {

struct Case {
    const char* input;
    const char* href;  // nullptr: does not parse
};

TEST(Url, ParsesAbsoluteUrls) {
    const Case cases[] = {
        {"https://Example.COM/a/b?q=1", "https://example.com/a/b?q=1"},
        {"HTTPS://example.com", "https://example.com/"},
        {"https://example.com:443/x", "https://example.com/x"},
        {"https://example.com:8443/x", "https://example.com:8443/x"},
        {"https://example.com:/x", "https://example.com/x"},
        {"  https://exam\tple.com/\ta\n ", "https://example.com/a"},
        {"https:example.com/x", "https://example.com/x"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"https://example.com/a/./b/../c/%2e%2E/d", "https://example.com/a/d"},
        {"https://example.com/a b\"<>`{}", "https://example.com/a%20b%22%3C%3E%60%7B%7D"},
        {"https://example.com/?a b'#f g", "https://example.com/?a%20b%27#f%20g"},
        {"https://user:pa ss@example.com/", "https://user:pa%20ss@example.com/"},
        {"https://:@example.com/", "https://example.com/"},
        {"https://a@b@example.com/", "https://a%40b@example.com/"},
        {"https://127.0.0.1:8080/", "https://127.0.0.1:8080/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://2130706433/", "https://127.0.0.1/"},
        {"https://[::1]:9/", "https://[::1]:9/"},
        {"https://[2001:DB8::1]/", "https://[2001:db8::1]/"},
        {"https://ex%41mple.com/", "https://example.com/"},
        {"https://example.com#", "https://example.com/#"},
        {"http://example.com:80/", "http://example.com/"},
        {"ftp://example.com/", "ftp://example.com/"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"foo://host/x", "foo://host/x"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"", nullptr},
        {"/relative/path", nullptr},
        {"example.com/x", nullptr},
        {"https://", nullptr},
        {"https:///", nullptr},
        {"https://#", nullptr},
        {"https://user@/", nullptr},
        {"https://exa mple.com/", nullptr},
        {"https://example.com:65536/", nullptr},
        {"https://example.com:12a/", nullptr},
        {"https://256.0.0.1/", nullptr},
        {"https://1.2.3.4.5/", nullptr},
        {"https://[::1/", nullptr},
        {"https://[1:2:3]/", nullptr},
        {"https://exam%25ple.com/", nullptr},
        {"1http://x/", nullptr},
    };
    for (const Case& c : cases) {
        auto url = parse_url(c.input);
        if (!c.href) {
            EXPECT_FALSE(url) << c.input << " -> " << (url ? url->href() : "");
            continue;
        }
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

TEST(Url, Components) {
    auto url = parse_url("https://u:p@Host.example:8443/p?q#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host, "host.example");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/p");
    EXPECT_EQ(url->query, "q");
    EXPECT_EQ(url->fragment, "f");
    EXPECT_TRUE(url->has_credentials());
    EXPECT_FALSE(parse_url("https://h/")->fragment);
    EXPECT_FALSE(parse_url("https://h/")->query);
}

TEST(Url, ResolvesAgainstABase) {
    auto base = parse_url("https://example.com:8443/a/b/c?x#y");
    ASSERT_TRUE(base);
    const std::pair<const char*, const char*> cases[] = {
        {"d", "https://example.com:8443/a/b/d"},
        {"../d?z", "https://example.com:8443/a/d?z"},
        {"/d", "https://example.com:8443/d"},
        {"?z", "https://example.com:8443/a/b/c?z"},
        {"#z", "https://example.com:8443/a/b/c?x#z"},
        {"", "https://example.com:8443/a/b/c?x"},
        {"//other.example/p", "https://other.example/p"},
        {"\\\\other.example\\p", "https://other.example/p"},
        {"https:d", "https://example.com:8443/a/b/d"},
        {"http://plain.example/", "http://plain.example/"},
        {"https://u:p@other.example/", "https://u:p@other.example/"},
        {".", "https://example.com:8443/a/b/"},
    };
    for (auto [input, href] : cases) {
        auto url = parse_url(input, &*base);
        ASSERT_TRUE(url) << input;
        EXPECT_EQ(url->href(), href) << input;
    }
    EXPECT_FALSE(parse_url("//", &*base));
}

}  // namespace
}  // namespace vorpa
