#pragma once
// Shared set-up of the release tests: an isolated environment, a test CA, a loopback HTTPS
// server, and client options with short time-outs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "release/download_url.h"
#include "release/https_clients.h"
#include "release/stream_download.h"
#include "support/network_env.h"
#include "support/test_ca.h"
#include "support/test_server.h"
#include "support/wine_skips.h"

namespace vorpa::release {

class ReleaseTest : public ::testing::Test {
protected:
    test::NetworkTestEnv env;
    test::TestCa ca{env.dir()};
    std::unique_ptr<test::TestServer> server = test::TestServer::https(ca);

    HttpsClientOptions options() const {
        HttpsClientOptions o;
        o.extra_ca_file = ca.ca_file();
        // Short enough for the time-out tests to take seconds, long enough for a loaded machine.
        // Under Wine a TLS handshake (counted in the read time-out by WinHTTP) takes seconds on a
        // machine busy with other test programs: every time-out three times as long, so that the
        // proxy tests keep their proportions.
        const int scale = test::running_under_wine() ? 3 : 1;
        o.timeouts.connect = std::chrono::milliseconds(4000 * scale);
        o.timeouts.direct_connect_with_proxy = std::chrono::milliseconds(2500 * scale);
        o.timeouts.read = std::chrono::milliseconds(1500 * scale);
        return o;
    }
    HttpsClientSet clients() const {
        auto set = build_https_clients(options());
        if (!set.ok()) throw std::runtime_error(set.error());
        return std::move(set).value();
    }
    Url url(std::string_view path) const { return url_of(server->url(path)); }
    static Url url_of(const std::string& text) {
        auto parsed = validate_download_url(text);
        if (!parsed.ok()) throw std::runtime_error(parsed.error() + ": " + text);
        return std::move(parsed).value();
    }
};

// Records every call of a download check.
struct CheckRecorder {
    std::vector<std::uint64_t> calls;
    // Refuse with this message at the call with this index (0-based), if set.
    std::optional<std::size_t> refuse_at;
    // Refuse with it once this holds for the count received, if set.
    std::function<bool(std::uint64_t)> refuse_when;
    std::string refusal = "已取消操作";

    DownloadCheck check() {
        return [this](std::uint64_t received) -> Status {
            calls.push_back(received);
            if (refuse_at && calls.size() - 1 >= *refuse_at) return fail(refusal);
            if (refuse_when && refuse_when(received)) return fail(refusal);
            return {};
        };
    }
};

}  // namespace vorpa::release
