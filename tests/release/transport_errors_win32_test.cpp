#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include "release/http_transport.h"
#include "release/stream_download.h"

namespace vorpa::release {
namespace {

// The errors WinHTTP ends a request with become diagnostic codes by their numbers.
TEST(ClassifyNetworkError, WinHttpErrorsMapStructurally) {
    struct Case {
        DWORD error;
        bool proxied;
        bool tunnel;
        const char* expected;
    };
    const Case cases[] = {
        {ERROR_WINHTTP_TIMEOUT, false, false, "201"},
        {ERROR_WINHTTP_TIMEOUT, true, false, "201"},
        {WSAETIMEDOUT, false, false, "201"},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, false, false, "202"},
        {ERROR_WINHTTP_NAME_NOT_RESOLVED, true, false, "206"},
        {ERROR_WINHTTP_SECURE_FAILURE, false, false, "203"},
        {ERROR_WINHTTP_SECURE_INVALID_CA, false, false, "203"},
        {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, true, true, "203"},
        {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, false, false, "203"},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, false, false, "203"},
        {ERROR_WINHTTP_SECURE_FAILURE_PROXY, true, false, "206"},
        {ERROR_WINHTTP_CANNOT_CONNECT, false, false, "204"},
        {WSAECONNREFUSED, false, false, "204"},
        {ERROR_WINHTTP_CANNOT_CONNECT, true, false, "206"},
        {ERROR_WINHTTP_CONNECTION_ERROR, false, false, "205"},
        {WSAECONNRESET, false, false, "205"},
        {WSAECONNABORTED, false, false, "205"},
        {ERROR_WINHTTP_CONNECTION_ERROR, true, true, "205"},
        {ERROR_WINHTTP_CONNECTION_ERROR, true, false, "206"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, false, false, "209"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, true, false, "206"},
        {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, true, true, "209"},
        {ERROR_WINHTTP_INTERNAL_ERROR, false, false, "209"},
    };
    for (const Case& c : cases) {
        auto failure = failure_from_winhttp(c.error, c.proxied, c.tunnel);
        EXPECT_EQ(classify_network_error(failure, false), c.expected) << failure.detail;
    }
    EXPECT_EQ(classify_network_error(failure_from_winhttp(ERROR_WINHTTP_TIMEOUT, false, true), true), "301");
    EXPECT_EQ(classify_network_error(failure_from_winhttp(ERROR_WINHTTP_CONNECTION_ERROR, false, true), true), "302");
}

// A proxy named without a port is reached at port 80, as Windows reaches its own proxy setting
// given so; the parsed address leaves out an explicit ":80" as the scheme's default.
TEST(WinHttpNamedProxy, WithoutAPortAtPort80) {
    const std::pair<const char*, std::optional<std::wstring>> cases[] = {
        {"http://proxy.test", L"proxy.test:80"},
        {"proxy.test", L"proxy.test:80"},
        {"http://proxy.test:80", L"proxy.test:80"},
        {"http://proxy.test:8080/", L"proxy.test:8080"},
        {"http://[::1]", L"[::1]:80"},
        {"http://127.0.0.1:3128", L"127.0.0.1:3128"},
        {"https://proxy.test", std::nullopt},
        {"socks5://proxy.test:1080", std::nullopt},
        {"http://user:secret@proxy.test", std::nullopt},
    };
    for (const auto& [proxy, named] : cases) EXPECT_EQ(winhttp_named_proxy(proxy), named) << proxy;
}

}  // namespace
}  // namespace vorpa::release
