/*
 * Runs download_over_routes and fetch_release_manifest against loopback servers and proxies and
 * compares the diagnostic codes they log with an exact list. The codes serve as a trace: failures,
 * the retry on a route (RT1), the switch to the other route (SW), the fallback to the mirror (FB)
 * and a success after a switch (OK) show the path taken. RouteLoopTest holds the sink and the
 * check recorder, ProxyRouteTest adds a proxy, and FetchManifestTest adds a mirror server. Tests
 * script the servers before the download starts and use request or connection counts to show who
 * was contacted.
 */
#include "release/route_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

#include "manifest_samples.h"
#include "release_fixture.h"
#include "support/wine_skips.h"

namespace vorpa::release {
namespace {

using test::EnvGuard;
using test::ScriptedResponse;
using Codes = std::vector<std::string>;

// The member order matters: memory is built on body, so body must be declared first. Downloads
// that share the sink append to the same string.
class RouteLoopTest : public ReleaseTest {
protected:
    std::string body;
    DownloadSink memory = DownloadSink::memory(body);
    CheckRecorder recorder;

    // Picks a port where nothing listens, so a connection is refused (code 204) instead of running
    // into a time-out (201).
    static std::string unused_origin() {
        return "https://" + test::loopback_host() + ":" + std::to_string(test::unused_loopback_port());
    }
    Codes last_codes(std::size_t n) const {
        auto codes = env.diagnostic_codes();
        // The min keeps the start inside the vector: asked for two codes when one was logged, it
        // returns that one.
        return Codes(codes.end() - static_cast<long>(std::min(n, codes.size())), codes.end());
    }
    // A cancel check that refuses once the log's last diagnostic code is this one.
    CancelCheck cancel_after_code(std::string code) {
        // The code is captured by value because the returned check outlives the parameter. The log
        // is read anew at each call, so the refusal comes at the first check after the code was
        // written, and it lasts only while that code stays the last one.
        return [this, code]() -> Status {
            auto codes = env.diagnostic_codes();
            if (!codes.empty() && codes.back() == code) return fail("已取消操作");
            return {};
        };
    }
};

// A proxy route that works while the direct route does not: the proxy maps the unreachable
// authority of the URL to the real server.
class ProxyRouteTest : public RouteLoopTest {
protected:
    // Must stay above proxy_variable, whose initializer asks this proxy for its URL. Both exist
    // before the test body runs, so clients() finds the variable set.
    test::TestConnectProxy proxy;
    EnvGuard proxy_variable{"HTTPS_PROXY", proxy.url()};

    Url through_proxy_only(const std::string& origin, std::string_view path) {
        proxy.map_target(origin.substr(std::string("https://").size()), server->port());
        return url_of(origin + std::string(path));
    }
};

TEST_F(ProxyRouteTest, RefusedTwiceOnDirectThenTheProxyWorks) {
    server->on("/m.json", ScriptedResponse::ok("manifest"));
    auto set = clients();
    ASSERT_TRUE(set.proxy);
    Url target = through_proxy_only(unused_origin(), "/m.json");
    auto result = download_over_routes(set, target, NetworkOperation::PrimaryManifest, kManifestCap, recorder.check(), memory);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(body, "manifest");
    // Refused, retried once, refused again, then switched to the proxy, where the first attempt
    // succeeds.
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-M1-D-204", "I-NET-M1-D-RT1", "E-NET-M1-D-204", "I-NET-M1-SW-P",
                                             "I-NET-M1-OK-P"}));
    // The success on the proxy is remembered in the set itself, so the same set must be passed to
    // the next download for the preference to count.
    EXPECT_TRUE(set.prefer_proxy);
    // Checked before each attempt and in the retry wait.
    EXPECT_GE(std::count(recorder.calls.begin(), recorder.calls.end(), 0u), 4);

    // The task's next download tries the proxy first: no new failure, no OK line.
    server->on("/pkg.zip", ScriptedResponse::ok("package"));
    std::string package;
    auto package_sink = DownloadSink::memory(package);
    // Another origin where nothing listens: had the direct route been tried first, its refusals
    // would have added codes to the log.
    Url package_url = through_proxy_only(unused_origin(), "/pkg.zip");
    // The cap of 7 is exactly the length of "package".
    auto second = download_over_routes(set, package_url, NetworkOperation::ProgramPackage, 7, recorder.check(), package_sink);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(package, "package");
    // Still the five codes of the first download.
    EXPECT_EQ(env.diagnostic_codes().size(), 5u);
    // One tunnel for each of the two downloads.
    EXPECT_EQ(proxy.connect_targets().size(), 2u);
}

TEST_F(ProxyRouteTest, TimeoutOnDirectSwitchesAtOnce) {
    server->on("/m.json", ScriptedResponse::ok("manifest"));
    // Takes the connection but leaves the TLS handshake unanswered, so the direct attempt ends by
    // time-out rather than by refusal.
    auto silent = test::TestServer::silent();
    auto set = clients();
    Url target = through_proxy_only(silent->origin(), "/m.json");
    auto result = download_over_routes(set, target, NetworkOperation::PrimaryManifest, kManifestCap, recorder.check(), memory);
    ASSERT_TRUE(result.ok()) << result.error().message;
    // There is no RT1 between the time-out and the switch, unlike after a refused connection.
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-M1-D-201", "I-NET-M1-SW-P", "I-NET-M1-OK-P"}));
    EXPECT_EQ(silent->connection_count(), 1u) << "a time-out is not retried on the same route";
}

TEST_F(ProxyRouteTest, RefusedTunnelIsAProxyFailure) {
    VORPA_SKIP_UNDER_WINE("refused-tunnel");
    // The proxy answers the request for a tunnel with 403, so the failure is the proxy's (206) and
    // not the target server's.
    proxy.refuse_with(403);
    server->on("/m.json", ScriptedResponse::ok("manifest"));
    auto set = clients();
    // Puts the proxy route first. Without this the direct route would succeed at once and the
    // refused tunnel would never be met.
    remember_working_route(set, "P");
    auto result = download_over_routes(set, url("/m.json"), NetworkOperation::RuntimeBootstrapper, std::nullopt, recorder.check(), memory);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-R1-P-206", "I-NET-R1-P-RT1", "E-NET-R1-P-206", "I-NET-R1-SW-D",
                                             "I-NET-R1-OK-D"}));
    // Success on the direct route takes back the preference that remember_working_route had set.
    EXPECT_FALSE(set.prefer_proxy);
}

TEST_F(ProxyRouteTest, RefusedRedirectNeitherRetriesNorSwitches) {
    // Leads from https to plain http, which the client refuses to follow.
    server->on("/a", ScriptedResponse::redirect(302, "http://127.0.0.1/plain"));
    auto set = clients();
    auto result = download_over_routes(set, url("/a"), NetworkOperation::ProgramPackage, std::nullopt, recorder.check(), memory);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_REQUEST);
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-P1-D-207"}));
    // A proxy is configured, yet it was not asked: a refused redirect ends the loop on the route
    // where it came.
    EXPECT_TRUE(proxy.connect_targets().empty());
}

TEST_F(RouteLoopTest, SuccessOnTheSecondAttemptLogsNoOkLine) {
    ScriptedResponse reset;
    // The connection is reset before any byte of a response, which makes it a request failure
    // (205) that may be retried on the same route.
    reset.reset_instead_of_response = true;
    server->on_in_turn("/pkg.zip", {reset, ScriptedResponse::ok("second time")});
    auto set = clients();
    auto file = platform::File::open(env.dir() / "application.part",
                                     {.access = platform::kAccessWrite, .disposition = platform::Disposition::CreateNew});
    ASSERT_TRUE(file.ok());
    auto sink = DownloadSink::file(*file);
    // The cap equals the 11 bytes of "second time", so the retried body just fits.
    auto result = download_over_routes(set, url("/pkg.zip"), NetworkOperation::ProgramPackage, 11, recorder.check(), sink);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->total_bytes, 11u);
    file->close().ok();
    EXPECT_EQ(test::read_file(env.dir() / "application.part"), "second time");
    // The retry stayed on the direct route, so the failure and the retry are logged and the
    // success is not.
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-P1-D-205", "I-NET-P1-D-RT1"}));
}

#ifndef _WIN32
// (The Windows build's servers run in another process, which cannot call back into this one.)
// The retry waits about half a second before it reconnects: the second request cannot reach the
// server sooner than that after the first one, which came before the failure. Only a lower
// bound: a slow machine may take as long as it needs.
TEST_F(RouteLoopTest, TheSecondAttemptOnARouteComesAfterThePause) {
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    server->on("/pkg.zip", [&](const test::ReceivedRequest&) {
        // The handler runs on the server's side while the test waits in the download, so the list
        // of arrivals is shared and needs the lock.
        std::lock_guard lock(mutex);
        arrivals.push_back(std::chrono::steady_clock::now());
        ScriptedResponse r = ScriptedResponse::ok("second time");
        // Evaluated after the push above, so it is true for the first request and false for the
        // second.
        r.reset_instead_of_response = arrivals.size() == 1;
        return r;
    });
    auto set = clients();
    auto result = download_over_routes(set, url("/pkg.zip"), NetworkOperation::ProgramPackage, 11, recorder.check(), memory);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-P1-D-205", "I-NET-P1-D-RT1"}));
    std::lock_guard lock(mutex);
    ASSERT_EQ(arrivals.size(), 2u);
    // 400 ms leaves some room below the wait of about half a second.
    EXPECT_GE(arrivals[1] - arrivals[0], std::chrono::milliseconds(400));
}
#endif

TEST_F(RouteLoopTest, DirectOnlyEndsAfterTwoRefusals) {
    auto set = clients();
    Url target = url_of(unused_origin() + "/pkg.zip");
    auto result = download_over_routes(set, target, NetworkOperation::ProgramPackage, 100, recorder.check(), memory);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_REQUEST);
    EXPECT_EQ(result.error().message, "无法连接下载服务，请连接网络后重试");
    // One retry and no more; without a proxy in the set there is no route to switch to, so the
    // second refusal is final.
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-P1-D-204", "I-NET-P1-D-RT1", "E-NET-P1-D-204"}));
}

TEST_F(RouteLoopTest, StatusAndBodyFailuresEndTheLoop) {
    server->on("/missing", ScriptedResponse::with_status(404));
    auto lie = ScriptedResponse::ok("short");
    // Promises 100 bytes and sends 5, so the body ends early and fails with 302.
    lie.declared_length = 100;
    server->on("/short", lie);
    auto set = clients();
    auto missing = download_over_routes(set, url("/missing"), NetworkOperation::ProgramPackage, 100, recorder.check(), memory);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "下载服务返回 HTTP 404");
    auto short_body = download_over_routes(set, url("/short"), NetworkOperation::ProgramPackage, 100, recorder.check(), memory);
    ASSERT_FALSE(short_body.ok());
    EXPECT_EQ(short_body.error().kind, DOWNLOAD_ERROR_BODY);
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-P1-D-H404", "E-NET-P1-D-302"}));
    // One request each: neither an error status nor a broken body is tried again by the route
    // loop.
    EXPECT_EQ(server->request_count("/missing"), 1u);
    EXPECT_EQ(server->request_count("/short"), 1u);
}

TEST_F(RouteLoopTest, CancelDuringTheRetryWait) {
    auto set = clients();
    Url target = url_of(unused_origin() + "/pkg.zip");
    auto cancel = cancel_after_code("I-NET-P1-D-RT1");
    // The lambda adapts the cancel check, which takes no argument, to the download check, which is
    // given the byte count.
    auto result = download_over_routes(set, target, NetworkOperation::ProgramPackage, 100,
                                       [&](std::uint64_t) { return cancel(); }, memory);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_LOCAL);
    EXPECT_EQ(result.error().message, "已取消操作");
    // A second 204 would stand here if the wait had run its course and the next attempt had been
    // made.
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-P1-D-204", "I-NET-P1-D-RT1"}));
}

TEST_F(RouteLoopTest, CheckRefusingBeforeTheFirstAttempt) {
    server->on("/pkg.zip", ScriptedResponse::ok("x"));
    auto set = clients();
    // Index 0 is the first call, which comes before any connection is opened.
    recorder.refuse_at = 0;
    recorder.refusal = "stop";
    auto result = download_over_routes(set, url("/pkg.zip"), NetworkOperation::ProgramPackage, 100, recorder.check(), memory);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_LOCAL);
    EXPECT_EQ(result.error().message, "stop");
    EXPECT_EQ(server->connection_count(), 0u);
    EXPECT_TRUE(env.diagnostic_codes().empty());
}

TEST_F(RouteLoopTest, AttemptThatCannotBeSetUp) {
    server->on("/pkg.zip", ScriptedResponse::ok("x"));
    auto set = clients();
    // Only one set-up is made to fail. A further attempt would succeed and fetch "x", so the error
    // below shows that a local failure ends the loop at once.
    testing::fail_next_transfer_setups(1);
    auto result = download_over_routes(set, url("/pkg.zip"), NetworkOperation::ProgramPackage, 100, recorder.check(), memory);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_LOCAL);
    EXPECT_EQ(result.error().message, "无法初始化 HTTPS 下载");
    EXPECT_TRUE(env.diagnostic_codes().empty());
    EXPECT_EQ(server->connection_count(), 0u);
}

// The mirror's certificate comes from the same test CA as the primary server's, so one client set
// accepts both. The manifest is a valid sample that either server can be told to serve.
class FetchManifestTest : public RouteLoopTest {
protected:
    std::unique_ptr<test::TestServer> mirror = test::TestServer::https(ca);
    std::string manifest = samples::manifest_text();
    std::atomic<int> cancel_calls{0};
    std::optional<int> cancel_at;

    CancelCheck cancel_check() {
        return [this]() -> Status {
            // The post-increment yields the call's 0-based index. With cancel_at = 0 the first
            // call is refused, and by the >= below so is every later one.
            int n = cancel_calls++;
            if (cancel_at && n >= *cancel_at) return fail("已取消操作");
            return {};
        };
    }
    Result<Manifest> fetch() {
        // A new client set for each fetch, so a test that fetches several times carries no route
        // preference from one to the next.
        auto set = clients();
        return fetch_release_manifest(set, url(kPrimaryManifestPath), url_of(mirror->url(kMirrorManifestPath)),
                                      cancel_check());
    }
};

TEST_F(FetchManifestTest, FromThePrimaryEndpoint) {
    server->on(std::string(kPrimaryManifestPath), ScriptedResponse::ok(manifest));
    auto result = fetch();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->version, "1.4.2");
    EXPECT_TRUE(env.diagnostic_codes().empty());
    EXPECT_EQ(mirror->connection_count(), 0u);
}

TEST_F(FetchManifestTest, MirrorOnlyForFailuresItMayNotShare) {
    // The flag tells whether the mirror is asked. 403, 429 and the 5xx statuses may be the
    // primary's own trouble; 400, 404 and 410 are taken as the final answer.
    const std::pair<int, bool> statuses[] = {{403, true}, {429, true}, {500, true}, {503, true},
                                             {404, false}, {400, false}, {410, false}};
    mirror->on(std::string(kMirrorManifestPath), ScriptedResponse::ok(manifest));
    for (auto [status, fallback] : statuses) {
        server->on(std::string(kPrimaryManifestPath), ScriptedResponse::with_status(status));
        // The mirror's count runs on through the loop, so each round compares with the value it
        // started from.
        std::size_t before = mirror->request_count(kMirrorManifestPath);
        auto result = fetch();
        std::string code = "E-NET-M1-D-H" + std::to_string(status);
        if (fallback) {
            ASSERT_TRUE(result.ok()) << status << ": " << result.error();
            EXPECT_EQ(mirror->request_count(kMirrorManifestPath), before + 1) << status;
            // The log grows through the loop as well, so only the codes of this round are
            // compared.
            EXPECT_EQ(last_codes(2),
                      (Codes{code, "I-NET-M1-FB-M2"}));
        } else {
            ASSERT_FALSE(result.ok()) << status;
            EXPECT_EQ(result.error(), "下载服务返回 HTTP " + std::to_string(status));
            EXPECT_EQ(mirror->request_count(kMirrorManifestPath), before) << status;
            EXPECT_EQ(env.diagnostic_codes().back(), code);
        }
    }
}

TEST_F(FetchManifestTest, NetworkFailuresFallBackToo) {
    auto lie = ScriptedResponse::ok("{");
    lie.declared_length = 1000;
    server->on(std::string(kPrimaryManifestPath), lie);
    mirror->on(std::string(kMirrorManifestPath), ScriptedResponse::ok(manifest));
    auto body_failure = fetch();
    ASSERT_TRUE(body_failure.ok()) << body_failure.error();
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-M1-D-302", "I-NET-M1-FB-M2"}));

    // A refused redirect stops the route loop without a retry or a switch, but the manifest fetch
    // still goes on to the mirror.
    server->on(std::string(kPrimaryManifestPath), ScriptedResponse::redirect(302, "http://127.0.0.1/m.json"));
    auto refused_redirect = fetch();
    ASSERT_TRUE(refused_redirect.ok()) << refused_redirect.error();
    EXPECT_EQ(last_codes(2),
              (Codes{"E-NET-M1-D-207", "I-NET-M1-FB-M2"}));
}

TEST_F(FetchManifestTest, OversizedPrimaryDoesNotFallBack) {
    auto big = ScriptedResponse::ok("");
    // One byte over the cap. That is a local failure: it is not logged, and the mirror is left
    // alone.
    big.generated_body_size = kManifestCap + 1;
    server->on(std::string(kPrimaryManifestPath), big);
    auto result = fetch();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "下载内容超过清单允许的大小");
    EXPECT_TRUE(env.diagnostic_codes().empty());
    EXPECT_EQ(mirror->connection_count(), 0u);
}

TEST_F(FetchManifestTest, BothEndpointsFail) {
    server->on(std::string(kPrimaryManifestPath), ScriptedResponse::with_status(500));
    mirror->on(std::string(kMirrorManifestPath), ScriptedResponse::with_status(404));
    auto result = fetch();
    ASSERT_FALSE(result.ok());
    // The mirror's status is reported, not the primary's 500: the last endpoint tried gives the
    // message.
    EXPECT_EQ(result.error(), "下载服务返回 HTTP 404");
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-M1-D-H500", "I-NET-M1-FB-M2", "E-NET-M2-D-H404", "I-NET-M2-NA"}));
}

TEST_F(FetchManifestTest, InvalidMirrorManifestGivesTheValidationMessage) {
    server->on(std::string(kPrimaryManifestPath), ScriptedResponse::with_status(503));
    auto wrong_platform = samples::manifest_json();
    wrong_platform["platform"] = "linux-x64";
    mirror->on(std::string(kMirrorManifestPath), ScriptedResponse::ok(wrong_platform.dump()));
    auto result = fetch();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "此安装器不支持该发布清单或产品平台");
    // No M2 code is logged, since the mirror's download itself succeeded; the manifest was turned
    // down afterwards, when its content was checked.
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-M1-D-H503", "I-NET-M1-FB-M2"}));
}

TEST_F(FetchManifestTest, CancelBeforeAnything) {
    cancel_at = 0;
    auto result = fetch();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "已取消操作");
    EXPECT_EQ(server->connection_count(), 0u);
}

TEST_F(FetchManifestTest, CancelDuringTheMirrorsRetryWait) {
    server->on(std::string(kPrimaryManifestPath), ScriptedResponse::with_status(500));
    ScriptedResponse reset;
    reset.reset_instead_of_response = true;
    // Every request to the mirror is reset, so the loop reaches the retry wait at which the cancel
    // check strikes.
    mirror->on(std::string(kMirrorManifestPath), reset);
    auto set = clients();
    auto result = fetch_release_manifest(set, url(kPrimaryManifestPath), url_of(mirror->url(kMirrorManifestPath)),
                                         cancel_after_code("I-NET-M2-D-RT1"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "已取消操作");
    // Cancelling during the mirror's turn still ends the log with NA, whereas cancelling during
    // the primary's turn adds nothing (see the next test).
    EXPECT_EQ(env.diagnostic_codes(),
              (Codes{"E-NET-M1-D-H500", "I-NET-M1-FB-M2", "E-NET-M2-D-205", "I-NET-M2-D-RT1", "I-NET-M2-NA"}));
    // The wait was cut short, so the second request was never sent.
    EXPECT_EQ(mirror->request_count(kMirrorManifestPath), 1u);
}

TEST_F(FetchManifestTest, CancelDuringThePrimarysRetryWaitLogsNothingMore) {
    ScriptedResponse reset;
    reset.reset_instead_of_response = true;
    server->on(std::string(kPrimaryManifestPath), reset);
    auto set = clients();
    auto result = fetch_release_manifest(set, url(kPrimaryManifestPath), url_of(mirror->url(kMirrorManifestPath)),
                                         cancel_after_code("I-NET-M1-D-RT1"));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "已取消操作");
    EXPECT_EQ(env.diagnostic_codes(), (Codes{"E-NET-M1-D-205", "I-NET-M1-D-RT1"}));
    // A cancelled primary is not taken for a failed one: the mirror is not contacted.
    EXPECT_EQ(mirror->connection_count(), 0u);
}

}  // namespace
}  // namespace vorpa::release
