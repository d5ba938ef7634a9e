/*
 * Tests single transfers, from the functions that measure response heads and classify failures to
 * whole downloads over loopback HTTPS. StreamDownloadTest holds one client set; its get helpers
 * prepare a request on the direct client, run stream_download once and leave the bytes in body and
 * the check's calls in recorder. No route loop is involved, so a failure is seen as one attempt
 * reports it: kind, message, code, and the flags for retrying or switching. Failures of the same
 * shape come from the table that FailedDownloadTest runs. Servers are scripted before the request
 * is made.
 */
#include "release/stream_download.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <curl/curl.h>
#endif

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>

#include <fmt/format.h>

#include "core/sha256.h"
#include "platform/fault_injection.h"
#include "release/transport_common.h"
#include "release_fixture.h"
#include "support/wine_skips.h"

namespace vorpa::release {
namespace {

using test::ScriptedResponse;
using Framing = test::ScriptedResponse::Framing;

// The head's caps as the Windows transport checks them on the head's raw text: a line of at most
// 100 KiB with its line end, and at most 300 KiB in all.
TEST(ResponseHeadCaps, LineAndHeadSizes) {
    // Builds a head from line sizes that include the line end, hence size - 2 letters; a size
    // below 2 would wrap around. The blank line at the end adds two more bytes to the total.
    auto head = [](std::initializer_list<std::size_t> line_sizes) {
        std::wstring text;
        for (std::size_t size : line_sizes) text += std::wstring(size - 2, L'a') + L"\r\n";
        return text + L"\r\n";
    };
    const std::size_t line = kMaxResponseHeaderLineBytes;
    EXPECT_TRUE(response_head_within_caps(std::wstring_view(head({17, line, 40}))));
    // One byte over the line cap, in a head whose total is far below the other cap.
    EXPECT_FALSE(response_head_within_caps(std::wstring_view(head({17, line + 1, 40}))));
    // Exactly the total cap: 102,400 + 102,400 + 102,398 and the 2 bytes of the blank line make
    // 307,200, or 300 KiB. The next case has one byte more.
    EXPECT_TRUE(response_head_within_caps(std::wstring_view(head({line, line, line - 2}))));
    EXPECT_FALSE(response_head_within_caps(std::wstring_view(head({line, line, line - 1}))));
    EXPECT_TRUE(response_head_within_caps(std::string_view("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")));
    // A last line without its line end counts as well.
    EXPECT_FALSE(response_head_within_caps(std::string_view(std::string(line + 1, 'a'))));
    // An empty head breaks neither cap.
    EXPECT_TRUE(response_head_within_caps(std::string_view()));
}

TEST(ClassifyNetworkError, CodesInTheirOrder) {
    // The causes are bit flags, so one failure can carry several; which of them gives the code is
    // what the table settles.
    auto failure = [](bool timeout, bool redirect, unsigned causes) {
        TransportFailure f;
        f.timeout = timeout;
        f.redirect_refused = redirect;
        f.causes = causes;
        return f;
    };
    struct Case {
        TransportFailure failure;
        bool body;
        const char* code;
    };
    // Rows with more than one mark fix the precedence. Once the body has begun only a time-out
    // (301) is told from the rest (302). Before it, a refused redirect beats a time-out, a
    // time-out beats the causes, and among these come proxy, TLS, name resolution, refusal and
    // reset in that order. With nothing known the code is 209.
    const Case cases[] = {
        {failure(true, false, 0), true, "301"},
        {failure(false, false, kCauseReset), true, "302"},
        {failure(false, false, 0), true, "302"},
        {failure(true, true, 0), false, "207"},
        {failure(false, true, 0), false, "207"},
        {failure(true, false, kCauseRefused), false, "201"},
        {failure(false, false, kCauseProxy | kCauseTls), false, "206"},
        {failure(false, false, kCauseTls | kCauseResolve | kCauseRefused), false, "203"},
        {failure(false, false, kCauseResolve), false, "202"},
        {failure(false, false, kCauseRefused | kCauseReset), false, "204"},
        {failure(false, false, kCauseReset), false, "205"},
        {failure(false, false, 0), false, "209"},
    };
    // The code doubles as the message, so a failed row can be told from the others.
    for (const Case& c : cases) EXPECT_EQ(classify_network_error(c.failure, c.body), c.code) << c.code;
    EXPECT_EQ(format_network_error_code(NetworkOperation::ProgramPackage, "D", "205"), "E-NET-P1-D-205");
    EXPECT_EQ(format_network_error_code(NetworkOperation::RuntimeBootstrapper, "P", "H404"), "E-NET-R1-P-H404");
    EXPECT_EQ(network_operation_label(NetworkOperation::PrimaryManifest), "M1");
    EXPECT_EQ(network_operation_label(NetworkOperation::MirrorManifest), "M2");
}

#ifndef _WIN32
// The Windows transport maps its own errors (transport_errors_win32_test.cpp).
TEST(ClassifyNetworkError, TransportResultsMapStructurally) {
    struct Case {
        CURLcode code;
        long os_errno;
        // The status with which a proxy answered the CONNECT request: 200 when the tunnel was
        // opened, 0 when there was no answer.
        long connect_code;
        bool proxied;
        const char* expected;
    };
    // The same curl code can lead to different results. A failed connect is 204 for a refusal, 201
    // for ETIMEDOUT, 209 for an unreachable network, and 206 when the refusal came on a proxied
    // connection. A receive error on a proxied connection is a reset (205) once CONNECT had
    // returned 200, but the proxy's failure (206) after a 403. 10061 and 10054 are the Winsock
    // numbers for a refused and a reset connection.
    const Case cases[] = {
        {CURLE_COULDNT_RESOLVE_HOST, 0, 0, false, "202"},  // name resolution: no lookup leaves loopback
        {CURLE_COULDNT_RESOLVE_PROXY, 0, 0, true, "206"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, false, "204"},
        {CURLE_COULDNT_CONNECT, 10061, 0, false, "204"},
        {CURLE_COULDNT_CONNECT, ECONNREFUSED, 0, true, "206"},
        {CURLE_COULDNT_CONNECT, ENETUNREACH, 0, false, "209"},
        {CURLE_COULDNT_CONNECT, ETIMEDOUT, 0, false, "201"},
        {CURLE_OPERATION_TIMEDOUT, 0, 0, false, "201"},
        {CURLE_OPERATION_TIMEDOUT, 0, 0, true, "201"},
        {CURLE_RECV_ERROR, ECONNRESET, 0, false, "205"},
        {CURLE_SEND_ERROR, EPIPE, 0, false, "205"},
        {CURLE_RECV_ERROR, 10054, 200, true, "205"},
        {CURLE_RECV_ERROR, 0, 403, true, "206"},
        {CURLE_GOT_NOTHING, 0, 0, false, "205"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 0, false, "203"},
        {CURLE_PEER_FAILED_VERIFICATION, 0, 200, true, "203"},
        {CURLE_SSL_CONNECT_ERROR, 0, 0, false, "203"},
        {CURLE_SSL_CONNECT_ERROR, ECONNRESET, 0, false, "205"},
        {CURLE_WEIRD_SERVER_REPLY, 0, 0, false, "209"},
        {CURLE_PROXY, 0, 0, true, "206"},
    };
    for (const Case& c : cases) {
        auto failure = failure_from_curl(c.code, c.os_errno, c.connect_code, c.proxied);
        EXPECT_EQ(classify_network_error(failure, false), c.expected) << failure.detail;
    }
    // The same time-out is 201 before the body and 301 within it: the second argument decides.
    EXPECT_EQ(classify_network_error(failure_from_curl(CURLE_OPERATION_TIMEDOUT, 0, 0, false), true), "301");
    EXPECT_EQ(classify_network_error(failure_from_curl(CURLE_PARTIAL_FILE, 0, 0, false), true), "302");
}
#endif

// The client set is built by a member initializer, which works because the base class, with its
// environment and CA, is complete by then. Body must stay above memory, which is built on it.
class StreamDownloadTest : public ReleaseTest {
protected:
    HttpsClientSet set = clients();
    std::string body;
    DownloadSink memory = DownloadSink::memory(body);
    CheckRecorder recorder;

    DownloadResult get(std::string_view path, std::optional<std::uint64_t> cap = std::nullopt,
                       NetworkOperation operation = NetworkOperation::ProgramPackage) {
        return get_into(path, memory, cap, operation);
    }
    DownloadResult get_into(std::string_view path, DownloadSink& sink, std::optional<std::uint64_t> cap = std::nullopt,
                            NetworkOperation operation = NetworkOperation::ProgramPackage) {
        return get_url(url(path), sink, cap, operation);
    }
    // The other get helpers end up here. It makes one attempt on the direct client, and the "D" it
    // passes is the route letter seen in the logged codes.
    DownloadResult get_url(const Url& target, DownloadSink& sink, std::optional<std::uint64_t> cap = std::nullopt,
                           NetworkOperation operation = NetworkOperation::ProgramPackage) {
        auto request = set.direct.prepare_get(target);
        // prepare_get gives null when the transfer cannot be set up. An ASSERT cannot be used in a
        // function that returns a value, so the exception ends the test instead.
        if (!request) throw std::runtime_error("no transfer");
        return stream_download(*request, recorder.check(), operation, "D", cap, sink);
    }

    // The check saw 0 until the body began, then never went down, and ended on the total.
    void expect_check_schedule(std::uint64_t total) {
        // Fatal, because front() and back() below need a list that is not empty.
        ASSERT_GE(recorder.calls.size(), 2u);
        EXPECT_EQ(recorder.calls.front(), 0u);
        EXPECT_TRUE(std::is_sorted(recorder.calls.begin(), recorder.calls.end()));
        EXPECT_EQ(recorder.calls.back(), total);
    }
};

TEST_F(StreamDownloadTest, SizedBodyWithItsDigestAndTheRequestHeaders) {
    // A TLS record holds at most 16 KiB, so this body cannot arrive in a single one: it takes at
    // least 19.
    std::string payload = test::generated_body_bytes(0, 300000);
    server->on("/pkg.zip", ScriptedResponse::ok(payload));
    auto result = get("/pkg.zip");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->total_bytes, payload.size());
    // The digest was computed while the bytes streamed in; it must match one taken over the whole
    // payload at once.
    EXPECT_EQ(result->sha256_hex, sha256_hex(payload));
    EXPECT_EQ(body, payload);
    expect_check_schedule(payload.size());
    // One check before every chunk plus the final one, and the one with the response.
    EXPECT_GE(recorder.calls.size(), 3u);

    auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].header("User-Agent"), "VorpaSetup/0.1.1");
    EXPECT_EQ(requests[0].header("Accept"), "*/*");
    EXPECT_FALSE(requests[0].header("Accept-Encoding")) << "no compression is requested";
    EXPECT_TRUE(env.diagnostic_codes().empty());
}

TEST_F(StreamDownloadTest, ChunkedBodyIntoAFile) {
    std::string payload = test::generated_body_bytes(7, 100000);
    auto response = ScriptedResponse::ok(payload);
    // A chunked response declares no total length, so the download learns the size only when the
    // last chunk has come.
    response.framing = Framing::Chunked;
    // 100,000 bytes in writes of 7,000 make 15 writes, the last of 2,000 bytes, so the pieces are
    // not all alike.
    response.write_size = 7000;
    server->on("/pkg.zip", response);
    auto file = platform::File::open(env.dir() / "application.part",
                                     {.access = platform::kAccessWrite, .disposition = platform::Disposition::CreateNew});
    ASSERT_TRUE(file.ok());
    auto sink = DownloadSink::file(*file);
    auto result = get_into("/pkg.zip", sink);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->total_bytes, payload.size());
    EXPECT_EQ(result->sha256_hex, sha256_hex(payload));
    // Closed before the content is read back through its path.
    file->close().ok();
    EXPECT_EQ(test::read_file(env.dir() / "application.part"), payload);
    expect_check_schedule(payload.size());
}

TEST_F(StreamDownloadTest, BodyUntilTheConnectionCloses) {
    auto response = ScriptedResponse::ok("until close");
    // Neither a length nor chunks: the closing of the connection is the proper end of this body
    // and must not be taken for a broken transfer.
    response.framing = Framing::UntilClose;
    server->on("/x", response);
    auto result = get("/x");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(body, "until close");
}

TEST_F(StreamDownloadTest, EmptyBody) {
    server->on("/empty", ScriptedResponse::ok(""));
    auto result = get("/empty");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->total_bytes, 0u);
    // The digest is finished and returned even though no byte was ever hashed.
    EXPECT_EQ(result->sha256_hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_GE(recorder.calls.size(), 2u) << "the response and the end";
    EXPECT_EQ(recorder.calls.back(), 0u);
}

TEST_F(StreamDownloadTest, ErrorStatusesAreStatusFailures) {
    // Covers both ends of the error range, from 400 up to a 599 that no standard status uses.
    for (int status : {400, 403, 404, 429, 500, 503, 599}) {
        std::string path = "/s" + std::to_string(status);
        // The response has a body of its own, so that the check after the loop can show that it
        // was thrown away.
        server->on(path, ScriptedResponse::with_status(status, "error page"));
        auto result = get(path);
        ASSERT_FALSE(result.ok()) << status;
        EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_STATUS);
        EXPECT_EQ(result.error().status, status);
        EXPECT_EQ(result.error().message, "下载服务返回 HTTP " + std::to_string(status));
        EXPECT_EQ(env.diagnostic_codes().back(), "E-NET-P1-D-H" + std::to_string(status));
    }
    EXPECT_EQ(body, "") << "an error page is never written to the sink";
}

// A response head beyond the header caps (one header line over 100 KiB, or all header lines over
// 300 KiB) is refused as soon as it has arrived, before its body, as a request failure of code
// 209; a head within them is read.
class ResponseHeadCapsTest : public StreamDownloadTest {
protected:
    // The body is fixed to "body", the text that expect_read looks for.
    static ScriptedResponse with_headers(std::vector<std::pair<std::string, std::string>> headers) {
        auto response = ScriptedResponse::ok("body");
        response.headers = std::move(headers);
        return response;
    }
    // Lines "X-Header-00000: 0123456789" of 28 bytes each.
    static std::vector<std::pair<std::string, std::string>> many(int count) {
        std::vector<std::pair<std::string, std::string>> headers;
        // The padding to five digits keeps the lines equally long, so the head's size is simply
        // the count times 28.
        for (int i = 0; i < count; ++i) headers.emplace_back(fmt::format("X-Header-{:05}", i), "0123456789");
        return headers;
    }
    // The read time-out of the clients the requests go through.
    std::chrono::milliseconds read_timeout = options().timeouts.read;
    // Swaps in clients with another read time-out and notes it in read_timeout, so that
    // expect_refused_at_once measures against the limit really in force.
    void use_read_timeout(std::chrono::milliseconds timeout) {
        auto o = options();
        o.timeouts.read = timeout;
        auto longer = build_https_clients(o);
        ASSERT_TRUE(longer.ok()) << longer.error();
        set = std::move(longer).value();
        read_timeout = timeout;
    }
    // Expects body to be empty still, so within a test the refusals come before any expect_read,
    // which leaves text in it.
    void expect_refused_at_once(const std::string& path) {
        SCOPED_TRACE(path);
        const auto started = std::chrono::steady_clock::now();
        auto result = get(path, std::nullopt, NetworkOperation::PrimaryManifest);
        const auto took = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_REQUEST);
        EXPECT_EQ(result.error().message, "无法连接下载服务，请连接网络后重试");
        // Both flags are set: unlike a refused redirect, an oversized head may be tried again on
        // the same route and then on the other.
        EXPECT_TRUE(result.error().retry_same_route);
        EXPECT_TRUE(result.error().switch_route);
        EXPECT_EQ(env.diagnostic_codes().back(), "E-NET-M1-D-209");
        EXPECT_EQ(body, "");
        // Well within the client's read time-out: the size alone decides.
        EXPECT_LT(took, read_timeout);
    }
    void expect_read(const std::string& path) {
        SCOPED_TRACE(path);
        // The sink appends, so the text of an earlier download has to go first.
        body.clear();
        auto result = get(path);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_EQ(body, "body");
    }
};

TEST_F(ResponseHeadCapsTest, AHeaderLineOverItsCapIsRefused) {
    server->on("/one-mib", with_headers({{"X-Large", std::string(1024 * 1024, 'a')}}));
    // "X-Large: " and the value and the line end: 102,412 bytes.
    server->on("/long-line", with_headers({{"X-Large", std::string(100 * 1024 + 1, 'a')}}));
    // At 90 KiB the long line stays under its cap, and a second header follows to show that
    // reading goes on after it.
    server->on("/within", with_headers({{"X-Large", std::string(90 * 1024, 'a')}, {"X-Small", "1"}}));
    // 2,000 lines of 28 bytes are 56,000 bytes: many lines alone are no reason for a refusal.
    server->on("/some", with_headers(many(2000)));
    expect_refused_at_once("/one-mib");
    expect_refused_at_once("/long-line");
    expect_read("/within");
    expect_read("/some");
}

TEST_F(ResponseHeadCapsTest, TwentyThousandHeaderLinesAreRefused) {
    // About 547 KiB of header lines. Wine's WinHTTP ignores the option that caps a head's size and
    // reads a head of so many lines whole, silent, for tens of seconds (its time grows with the
    // square of the count) before it hands it over: with a read time-out longer than that, the
    // cap on the head that arrived ends the request, not the silence.
    if (test::running_under_wine()) {
        // The helper's own ASSERT would end only the helper; this wrapper ends the test too.
        ASSERT_NO_FATAL_FAILURE(use_read_timeout(std::chrono::seconds(300)));
    }
    // Each line is tiny, so only the cap on the whole head can refuse this one.
    server->on("/many", with_headers(many(20000)));
    expect_refused_at_once("/many");
}

TEST_F(StreamDownloadTest, OtherStatusesAreReadAsBodies) {
    server->on("/created", ScriptedResponse::with_status(201, "made"));
    // A 302 without a Location names no place to go, so it is read like any other response.
    server->on("/found", ScriptedResponse::with_status(302, "no location"));
    // A 304 has no body by the HTTP standard; the download still succeeds, with nothing written.
    server->on("/not-modified", ScriptedResponse::with_status(304));
    auto created = get("/created");
    ASSERT_TRUE(created.ok()) << created.error().message;
    auto found = get("/found");
    ASSERT_TRUE(found.ok()) << found.error().message;
    auto not_modified = get("/not-modified");
    ASSERT_TRUE(not_modified.ok()) << not_modified.error().message;
    // The three downloads share one sink: "made", then "no location", then nothing.
    EXPECT_EQ(body, "madeno location");
    EXPECT_TRUE(env.diagnostic_codes().empty());
}

TEST_F(StreamDownloadTest, SizeCapOnDeclaredAndReceivedLength) {
    std::string payload(1000, 'z');
    server->on("/sized", ScriptedResponse::ok(payload));
    // The cap is inclusive: 1,000 bytes pass at a cap of 1,000. At 999 the declared length alone
    // is enough to refuse, before any of the body is read.
    auto equal = get("/sized", 1000);
    ASSERT_TRUE(equal.ok()) << equal.error().message;
    EXPECT_EQ(equal->total_bytes, 1000u);

    body.clear();
    auto over = get("/sized", 999);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind, DOWNLOAD_ERROR_LOCAL);
    EXPECT_EQ(over.error().message, "下载内容超过清单允许的大小");
    EXPECT_EQ(body, "") << "refused before any body byte";

    auto chunked = ScriptedResponse::ok(std::string(3000, 'c'));
    chunked.framing = Framing::Chunked;
    chunked.write_size = 1000;
    server->on("/chunked", chunked);
    // Without a declared length only the running count can trip the cap. With pieces of 1,000
    // bytes, two fit under 2,500 and the third would bring the total to 3,000.
    auto grown = get("/chunked", 2500);
    ASSERT_FALSE(grown.ok());
    EXPECT_EQ(grown.error().kind, DOWNLOAD_ERROR_LOCAL);
    EXPECT_EQ(grown.error().message, "下载内容超过清单允许的大小");
    EXPECT_LE(body.size(), 2500u) << "the crossing chunk is neither hashed nor written";
    EXPECT_TRUE(env.diagnostic_codes().empty()) << "local failures are not logged";
}

// A download that fails: each case arranges the servers (or the check) and gives the address to
// fetch; the failure must carry its kind, message, route flags (where set) and logged codes.
class FailedDownloadTest;
// The cases are written with designated initializers, which must follow the order of these fields;
// moving a field means reordering the cases. A route flag left unset is not checked, while codes
// must match the whole log.
struct FailureCase {
    const char* name;
    // Called inside the running test and not when the table is built, because it needs the
    // fixture's servers. It returns the URL to fetch.
    std::function<Url(FailedDownloadTest&)> arrange;
    NetworkOperation operation = NetworkOperation::ProgramPackage;
    DownloadErrorKind kind;
    std::string message;
    std::vector<std::string> codes;
    std::optional<bool> retry_same_route;
    std::optional<bool> switch_route;
    std::function<void(FailedDownloadTest&)> also;  // the case's own checks
};
// Lets GoogleTest name the case in its output; it would otherwise print the raw bytes of the
// struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The using-declarations make the protected members of the base fixtures public, since the lambdas
// in the table stand outside the class and reach the test only through a reference.
class FailedDownloadTest : public StreamDownloadTest, public ::testing::WithParamInterface<FailureCase> {
public:
    using ReleaseTest::env;
    using ReleaseTest::server;
    using ReleaseTest::url;
    using ReleaseTest::url_of;
    using StreamDownloadTest::body;
    using StreamDownloadTest::recorder;
    // A server other than `server` that a case talks to, kept until the download is over.
    std::unique_ptr<test::TestCa> other_ca;
    // Declared after other_ca, so the server is destroyed before the authority that signed its
    // certificate.
    std::unique_ptr<test::TestServer> other;

    // Static, so an arrange function can call it without using the fixture it is given.
    static Url unused_port() {
        return url_of("https://" + test::loopback_host() + ":" + std::to_string(test::unused_loopback_port()) + "/x");
    }
};

TEST_P(FailedDownloadTest, CarriesItsKindMessageAndCodes) {
    const FailureCase& c = GetParam();
    // Has to come before the download: it scripts the servers and may set the point at which the
    // recorder refuses.
    Url target = c.arrange(*this);
    auto result = get_url(target, memory, std::nullopt, c.operation);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().message, c.message);
    if (c.retry_same_route) {
        EXPECT_EQ(result.error().retry_same_route, *c.retry_same_route);
    }
    if (c.switch_route) {
        EXPECT_EQ(result.error().switch_route, *c.switch_route);
    }
    // The whole log is compared, so an extra line fails the case as much as a missing one.
    EXPECT_EQ(env.diagnostic_codes(), c.codes);
    // Runs last because it looks at what the download left behind: the body, the recorded calls
    // and the servers' request counts.
    if (c.also) c.also(*this);
}

const std::string kBodyFailed = "读取下载内容失败";
const std::string kTimedOut = "连接或下载超时，请检查网络后重试";
const std::string kNoConnection = "无法连接下载服务，请连接网络后重试";
const std::string kCancelled = "已取消操作";
constexpr std::uint64_t kResetAfterBytes = 16 * 1024 * 1024;
// Twice the number of bytes sent before the reset, so the reset always falls inside the body and
// not at its end.
constexpr std::uint64_t kResetBodySize = 32 * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedDownloadTest,
    ::testing::Values(
        FailureCase{.name = "BodyShorterThanDeclared",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            auto lie = ScriptedResponse::ok(std::string(500, 'l'));
                            // 500 of the 1,000 bytes come before the response ends, so the body is
                            // cut short.
                            lie.declared_length = 1000;
                            t.server->on("/short", lie);
                            return t.url("/short");
                        },
                    .kind = DOWNLOAD_ERROR_BODY,
                    .message = kBodyFailed,
                    .codes = {"E-NET-P1-D-302"}},
        FailureCase{.name = "ResetInTheMiddleOfTheBody",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            // More body before the reset than both ends' socket buffers hold:
                            // the server's writes finish only once the client has read part of
                            // the body, so the reset never reaches a client still reading the
                            // head (Windows drops unread data when a reset arrives).
                            auto reset = ScriptedResponse::ok({});
                            reset.generated_body_size = kResetBodySize;
                            reset.reset_after_bytes = kResetAfterBytes;
                            t.server->on("/reset", reset);
                            return t.url("/reset");
                        },
                    .kind = DOWNLOAD_ERROR_BODY,
                    .message = kBodyFailed,
                    .codes = {"E-NET-P1-D-302"},
                    .also = [](FailedDownloadTest& t) { EXPECT_LE(t.body.size(), kResetAfterBytes); }},
        FailureCase{.name = "StallInTheMiddleOfTheBodyTimesOut",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            auto stall = ScriptedResponse::ok(std::string(50000, 's'));
                            // After 10,000 of 50,000 bytes the server falls silent and keeps the
                            // connection open, so it is the read time-out that ends the transfer.
                            stall.stall_after_bytes = 10000;
                            t.server->on("/stall", stall);
                            return t.url("/stall");
                        },
                    .kind = DOWNLOAD_ERROR_BODY,
                    .message = "下载超时，请检查网络后重试",
                    .codes = {"E-NET-P1-D-301"},
                    .also =
                        [](FailedDownloadTest& t) {
                            // What arrived before the stall has been written and stays in the
                            // sink; the failure does not take it back.
                            EXPECT_EQ(t.body.size(), 10000u);
                            // While the body was silent the check kept seeing the bytes received so far.
                            auto& calls = t.recorder.calls;
                            EXPECT_GE(std::count(calls.begin(), calls.end(), 10000u), 2);
                        }},
        FailureCase{.name = "NoResponseTimesOutBeforeTheBody",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            // Here the connection and the handshake succeed and only the response
                            // is missing, so the read time-out decides. The code is 201, not 301,
                            // because no body had begun. A time-out rules out the same route but
                            // allows the other.
                            ScriptedResponse silent;
                            silent.never_respond = true;
                            t.server->on("/silent", silent);
                            return t.url("/silent");
                        },
                    .kind = DOWNLOAD_ERROR_REQUEST,
                    .message = kTimedOut,
                    .codes = {"E-NET-P1-D-201"},
                    .retry_same_route = false,
                    .switch_route = true,
                    .also =
                        [](FailedDownloadTest& t) {
                            auto& calls = t.recorder.calls;
                            EXPECT_GE(calls.size(), 2u) << "ticks while waiting";
                            // As long as no body byte has come the check is given 0, which leaves
                            // it free to cancel while the request waits.
                            EXPECT_TRUE(std::all_of(calls.begin(), calls.end(), [](auto n) { return n == 0; }));
                        }},
        FailureCase{.name = "HandshakeThatNeverHappensIsAConnectTimeout",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            // The handshake gets no answer, so the attempt fails in the connect
                            // phase, yet with the same code and flags as a missing response.
                            t.other = test::TestServer::silent();
                            return t.url_of(t.other->url("/x"));
                        },
                    .kind = DOWNLOAD_ERROR_REQUEST,
                    .message = kTimedOut,
                    .codes = {"E-NET-P1-D-201"},
                    .retry_same_route = false,
                    .switch_route = true},
        FailureCase{.name = "RefusedConnection",
                    .arrange = [](FailedDownloadTest&) { return FailedDownloadTest::unused_port(); },
                    .operation = NetworkOperation::PrimaryManifest,
                    .kind = DOWNLOAD_ERROR_REQUEST,
                    .message = kNoConnection,
                    .codes = {"E-NET-M1-D-204"},
                    .retry_same_route = true,
                    .switch_route = true},
        FailureCase{.name = "ResetBeforeTheResponse",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            // The handshake is done and the request is received; only then is the
                            // connection reset, so this is 205 and not 204.
                            ScriptedResponse reset;
                            reset.reset_instead_of_response = true;
                            t.server->on("/reset", reset);
                            return t.url("/reset");
                        },
                    .kind = DOWNLOAD_ERROR_REQUEST,
                    .message = kNoConnection,
                    .codes = {"E-NET-P1-D-205"},
                    .retry_same_route = true},
        FailureCase{.name = "CertificateOfAnotherAuthority",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            // The client set trusts only the fixture's own test CA in addition, so
                            // a certificate signed by this one fails the chain check. Both objects
                            // are kept in the fixture because the server must still run after this
                            // function has returned.
                            t.other_ca = std::make_unique<test::TestCa>(t.env.dir(), "other");
                            t.other = test::TestServer::https(*t.other_ca);
                            t.other->on("/x", ScriptedResponse::ok("x"));
                            return t.url_of(t.other->url("/x"));
                        },
                    .operation = NetworkOperation::RuntimeBootstrapper,
                    .kind = DOWNLOAD_ERROR_REQUEST,
                    .message = kNoConnection,
                    .codes = {"E-NET-R1-D-203"}},
        FailureCase{.name = "FifthRedirectIsRefused",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            // A chain from /1 to /6 needs five redirects. Four are followed, up to
                            // /5, and the one that /5 answers with is refused.
                            for (int i = 1; i <= 5; ++i)
                                t.server->on("/" + std::to_string(i),
                                             ScriptedResponse::redirect(302, "/" + std::to_string(i + 1)));
                            // Would be served with success if the limit failed to hold, which
                            // makes the difference visible.
                            t.server->on("/6", ScriptedResponse::ok("too far"));
                            return t.url("/1");
                        },
                    .operation = NetworkOperation::PrimaryManifest,
                    .kind = DOWNLOAD_ERROR_REQUEST,
                    .message = kNoConnection,
                    .codes = {"E-NET-M1-D-207"},
                    .retry_same_route = false,
                    .switch_route = false,
                    .also =
                        [](FailedDownloadTest& t) {
                            EXPECT_EQ(t.server->request_count("/5"), 1u);
                            EXPECT_EQ(t.server->request_count("/6"), 0u);
                        }},
        FailureCase{.name = "CheckRefusingWhileWaitingForTheResponse",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            auto slow = ScriptedResponse::ok("late");
                            // Leaves 400 ms before the head arrives, so the check is called while
                            // there is still nothing to read, and stays well below the read
                            // time-out.
                            slow.delay_before_head = std::chrono::milliseconds(400);
                            t.server->on("/slow", slow);
                            t.recorder.refuse_at = 0;
                            return t.url("/slow");
                        },
                    .kind = DOWNLOAD_ERROR_LOCAL,
                    .message = kCancelled,
                    .codes = {},
                    .also =
                        [](FailedDownloadTest& t) {
                            // One call and no more: after a refusal the check is not asked again.
                            EXPECT_EQ(t.recorder.calls, (std::vector<std::uint64_t>{0}));
                            EXPECT_EQ(t.body, "");
                        }},
        FailureCase{.name = "CheckRefusingWhileTheBodyStalls",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            // The same stall as in the time-out case above; the different outcome
                            // comes from the check alone.
                            auto stall = ScriptedResponse::ok(std::string(50000, 's'));
                            stall.stall_after_bytes = 10000;
                            t.server->on("/stall", stall);
                            // Refuses at the first tick that sees the stalled count: the transfer
                            // must end with the refusal, not with the read time-out.
                            t.recorder.refuse_when = [](std::uint64_t received) { return received == 10000; };
                            return t.url("/stall");
                        },
                    .kind = DOWNLOAD_ERROR_LOCAL,
                    .message = kCancelled,
                    .codes = {},
                    .also = [](FailedDownloadTest& t) { EXPECT_EQ(t.body.size(), 10000u); }},
        FailureCase{.name = "CheckRefusingBeforeTheFailureIsLookedAt",
                    .arrange =
                        [](FailedDownloadTest& t) {
                            // The connection is refused and so is the check. The check is heard
                            // first, so the result is the cancellation and no 204 is logged.
                            t.recorder.refuse_at = 0;
                            return FailedDownloadTest::unused_port();
                        },
                    .kind = DOWNLOAD_ERROR_LOCAL,
                    .message = kCancelled,
                    .codes = {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A server whose certificate comes from a trusted authority but names another host is refused;
// the same authority with the right name is accepted.
TEST_F(StreamDownloadTest, CertificateForAnotherHostIsRefused) {
    // The names are the certificate's alternative names; trusted tells whether the loopback
    // address is among them.
    struct Case {
        const char* names;
        bool trusted;
    };
    const Case cases[] = {{"DNS:elsewhere.test,IP:10.1.2.3", false}, {"IP:127.0.0.1,DNS:localhost", true}};
    int index = 0;
    for (const Case& c : cases) {
        test::TestCa named_ca(env.dir(), "named" + std::to_string(index++), c.names);
        auto named = test::TestServer::https(named_ca);
        named->on("/x", ScriptedResponse::ok("named"));
        auto o = options();
        // Each round trusts the authority that signed its server, so in the first case nothing but
        // the host name can be the reason for the refusal.
        o.extra_ca_file = named_ca.ca_file();
        // Built anew because the fixture's set does not know this authority. The name hides the
        // clients() helper for the rest of the round.
        auto clients = build_https_clients(o);
        ASSERT_TRUE(clients.ok());
        auto request = clients->direct.prepare_get(url_of(named->url("/x")));
        ASSERT_TRUE(request);
        // The sink is shared by the rounds, and the checks below compare its whole content.
        body.clear();
        auto result = stream_download(*request, recorder.check(), NetworkOperation::ProgramPackage, "D", std::nullopt, memory);
        if (c.trusted) {
            ASSERT_TRUE(result.ok()) << c.names << ": " << result.error().message;
            EXPECT_EQ(body, "named");
            continue;
        }
        ASSERT_FALSE(result.ok()) << c.names;
        EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_REQUEST);
        // A wrong host name gives the same code as an unknown authority: both are TLS failures.
        EXPECT_EQ(env.diagnostic_codes().back(), "E-NET-P1-D-203");
        EXPECT_EQ(body, "");
    }
}

// Refused as above, a server whose certificate is not trusted never receives the request: one of
// another authority, and one of a trusted authority that names another host.
TEST_F(StreamDownloadTest, NoRequestReachesAnUntrustedServer) {
    VORPA_SKIP_UNDER_WINE("request-before-chain-check");
    struct Case {
        const char* name;
        const char* server_names;
        bool authority_trusted;
    };
    // Each case is wrong in one respect only: the first names the right host but comes from an
    // unknown authority, the second the other way round.
    const Case cases[] = {{"another authority", "IP:127.0.0.1,DNS:localhost", false},
                          {"another host", "DNS:elsewhere.test,IP:10.1.2.3", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Hides the fixture's ca in this scope; options() still uses the fixture's.
        test::TestCa ca(env.dir(), std::string("untrusted-") + (c.authority_trusted ? "host" : "authority"), c.server_names);
        auto untrusted = test::TestServer::https(ca);
        untrusted->on("/x", ScriptedResponse::ok("untrusted"));
        auto o = options();
        // Otherwise the options keep the fixture's CA, which did not sign this server's
        // certificate.
        if (c.authority_trusted) o.extra_ca_file = ca.ca_file();
        auto clients = build_https_clients(o);
        ASSERT_TRUE(clients.ok());
        auto request = clients->direct.prepare_get(url_of(untrusted->url("/x")));
        ASSERT_TRUE(request);
        body.clear();
        auto result = stream_download(*request, recorder.check(), NetworkOperation::ProgramPackage, "D", std::nullopt, memory);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(env.diagnostic_codes().back(), "E-NET-P1-D-203");
        // The failed download alone would not prove this: the count shows that the connection was
        // given up before the request was sent.
        EXPECT_EQ(untrusted->request_count("/x"), 0u);
        EXPECT_EQ(body, "");
    }
}

TEST_F(StreamDownloadTest, RedirectsAreFollowedWithinTheLimit) {
    // The four redirects use four forms of Location: a full URL, an absolute path, a path relative
    // to the current one ("4?q=1" seen from /3 is /4?q=1) and a host without a scheme, which keeps
    // https. Four is also the most that is followed.
    server->on("/1", ScriptedResponse::redirect(301, server->url("/2")));
    server->on("/2", ScriptedResponse::redirect(302, "/3"));
    server->on("/3", ScriptedResponse::redirect(307, "4?q=1"));
    server->on("/4?q=1", ScriptedResponse::redirect(308, "//" + test::loopback_host() + ":" + std::to_string(server->port()) + "/5"));
    server->on("/5", ScriptedResponse::ok("arrived"));
    auto result = get("/1");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(body, "arrived");
    // One request for each step: no address is fetched twice on the way.
    for (const char* path : {"/1", "/2", "/3", "/4?q=1", "/5"}) EXPECT_EQ(server->request_count(path), 1u) << path;
}

TEST_F(StreamDownloadTest, UnsafeRedirectsAreRefusedAtOnce) {
    // A live server, so that a redirect followed to http would show up in its connection count.
    auto plain = test::TestServer::plain_http();
    plain->on("/x", ScriptedResponse::ok("plain"));
    // In turn: a step down to http, a URL with a user name and password, one with a fragment, one
    // that is no valid URL, and a loop.
    const std::pair<const char*, std::string> cases[] = {
        {"/to-http", plain->url("/x")},
        {"/to-credentials", "https://user:pw@" + test::loopback_host() + ":" + std::to_string(server->port()) + "/ok"},
        {"/to-fragment", "/ok#part"},
        {"/to-garbage", "https://exa mple/"},
        {"/loop-a", "/loop-b"},
    };
    // With this, /loop-a leads to /loop-b and back. The return is refused after two redirects,
    // well before the limit on their number, so /loop-a is requested once.
    server->on("/loop-b", ScriptedResponse::redirect(302, "/loop-a"));
    server->on("/ok", ScriptedResponse::ok("ok"));
    for (const auto& [path, location] : cases) {
        server->on(path, ScriptedResponse::redirect(302, location));
        auto result = get(path);
        ASSERT_FALSE(result.ok()) << path;
        EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_REQUEST) << path;
        EXPECT_FALSE(result.error().retry_same_route) << path;
        EXPECT_FALSE(result.error().switch_route) << path;
        EXPECT_EQ(env.diagnostic_codes().back(), "E-NET-P1-D-207") << path;
    }
    EXPECT_EQ(plain->connection_count(), 0u) << "an http redirect is never followed";
    EXPECT_EQ(server->request_count("/ok"), 0u);
    EXPECT_EQ(server->request_count("/loop-a"), 1u);
    EXPECT_EQ(body, "");
}

TEST_F(StreamDownloadTest, CheckRefusingAtTheEnd) {
    server->on("/x", ScriptedResponse::ok("complete"));
    auto refuse_final = [](std::uint64_t received) -> Status {
        // "complete" has 8 bytes, so the check agrees until the whole body has been received and
        // refuses then.
        if (received == 8) return fail("已取消操作");
        return {};
    };
    auto request = set.direct.prepare_get(url("/x"));
    auto result = stream_download(*request, refuse_final, NetworkOperation::PrimaryManifest, "D", std::nullopt, memory);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_LOCAL);
    EXPECT_EQ(result.error().message, "已取消操作");
    // The bytes are in the sink although the download failed: a caller must go by the result, not
    // by what was written.
    EXPECT_EQ(body, "complete") << "refused after the last chunk";
}

TEST_F(StreamDownloadTest, FailedFileWrite) {
    server->on("/pkg.zip", ScriptedResponse::ok(std::string(50000, 'w')));
    auto file = platform::File::open(env.dir() / "application.part",
                                     {.access = platform::kAccessWrite, .disposition = platform::Disposition::CreateNew});
    ASSERT_TRUE(file.ok());
    auto sink = DownloadSink::file(*file);
    // Armed after the file is open, so that the fault meets the write of the downloaded data.
    platform::arm_fault(platform::FaultPoint::Write, 1);
    auto result = get_into("/pkg.zip", sink);
    // Cleared before the first ASSERT, which could leave the test early and let the fault reach
    // later ones.
    platform::clear_faults();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DOWNLOAD_ERROR_LOCAL);
    // The text is taken from code 5 through the same function, so the expectation follows the
    // wording of the platform.
    EXPECT_EQ(result.error().message, "保存下载内容失败 " + platform::os_error_from_code(5).text());
    EXPECT_TRUE(env.diagnostic_codes().empty());
}

TEST_F(StreamDownloadTest, TransferThatCannotBeSetUp) {
    testing::fail_next_transfer_setups(1);
    // The single armed failure is used up by this call, so the same request can be prepared on the
    // next line.
    EXPECT_EQ(set.direct.prepare_get(url("/x")), nullptr);
    EXPECT_NE(set.direct.prepare_get(url("/x")), nullptr);
}

}  // namespace
}  // namespace vorpa::release
