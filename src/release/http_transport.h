#pragma once
// The HTTPS transport: GET requests with our own redirect policy, time-outs, proxy and trust
// settings, streamed to an event handler. The only file that knows the HTTP library.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.h"

namespace vorpa::release {

inline constexpr std::string_view kUserAgent = "VorpaSetup/0.1.1";

// What went wrong with a request, in structural terms: the classifier of diagnostic codes
// reads these, never an error text.
enum FailureCause : unsigned {
    kCauseProxy = 1,    // the proxy or its tunnel
    kCauseTls = 2,      // TLS handshake or certificate
    kCauseResolve = 4,  // name resolution
    kCauseRefused = 8,  // connection refused
    kCauseReset = 16,   // connection reset, aborted or cut short
};

struct TransportFailure {
    bool timeout = false;           // our connect or read time-out, or a system I/O time-out
    bool redirect_refused = false;  // the redirect policy refused (text "invalid HTTPS redirect")
    unsigned causes = 0;            // FailureCause bits
    std::string detail;             // the library's code and the system error, for debugging only
};

#ifdef _WIN32
// The error number a WinHTTP call ended with (a WinHTTP or socket error), whether a proxy was in
// use and whether the request had gone out through it (the tunnel stood), turned into a
// TransportFailure.
TransportFailure failure_from_winhttp(std::uint32_t error, bool proxied, bool tunnel_established);
// A proxy URL as WinHTTP's named proxy ("host:port", an HTTP proxy without a port at 80), or
// nothing when WinHTTP cannot use it.
std::optional<std::wstring> winhttp_named_proxy(const std::string& proxy);
#else
// The library's result code, the system error number it saw, the proxy's CONNECT answer (0 when
// none) and whether a proxy was in use, turned into a TransportFailure.
TransportFailure failure_from_curl(int curl_code, long os_errno, long connect_code, bool proxied);
#endif

struct ClientConfig {
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds read_timeout{60000};  // the longest wait for any single read
    // Absent: no proxy at all (never taken from the environment); else the proxy's URL.
    std::optional<std::string> proxy;
    std::string no_proxy;  // comma-separated hosts that bypass the proxy
    // Extra trust anchors (a PEM file) added to the system store; absent: the system store alone.
    std::optional<std::filesystem::path> extra_anchors;
};

struct ResponseHead {
    std::uint16_t status = 0;
    std::optional<std::uint64_t> content_length;  // absent when not declared (or chunked)
};

// What a transfer reports while it runs; each returns false to stop the transfer at once.
class TransferEvents {
public:
    virtual ~TransferEvents() = default;
    // A tick passed without any other event.
    virtual bool on_tick() = 0;
    // The final response's head (redirects are followed or refused before this).
    virtual bool on_response(const ResponseHead& head) = 0;
    // The next piece of the body, as received.
    virtual bool on_body(std::string_view chunk) = 0;
};

enum class TransferEnd {
    Complete,  // the whole body was received
    Stopped,   // an event handler stopped it
    Failed,    // the request or the body failed
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::Failed;
    bool body_phase = false;  // the response head had been delivered
    TransportFailure failure;
};

// What the transfers of one client share: the extra trust anchors and, where the library has
// one, the session.
struct ClientResources;

// One GET with its redirects: one attempt. Owns its handles; nothing survives it.
class HttpsTransfer {
public:
    ~HttpsTransfer();
    HttpsTransfer(const HttpsTransfer&) = delete;
    HttpsTransfer& operator=(const HttpsTransfer&) = delete;

    // Runs to the end on the calling thread. on_tick is called whenever `tick` passes without
    // another event.
    TransferOutcome run(TransferEvents& events, std::chrono::milliseconds tick);

    // The URLs requested so far, the first one included.
    const std::vector<std::string>& requested() const;

    struct State;

private:
    friend class HttpsClient;
    explicit HttpsTransfer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class HttpsClient {
public:
    // The client, or nothing when it cannot be built with these settings (an unusable proxy
    // address, extra anchors that cannot be read, the library unavailable).
    static std::optional<HttpsClient> build(const ClientConfig& config);

    const ClientConfig& config() const { return config_; }

    // A transfer for one attempt, or nullptr when its handles cannot be set up.
    std::unique_ptr<HttpsTransfer> prepare_get(const Url& url) const;

private:
    HttpsClient(ClientConfig config, std::shared_ptr<const ClientResources> resources)
        : config_(std::move(config)), resources_(std::move(resources)) {}

    ClientConfig config_;
    std::shared_ptr<const ClientResources> resources_;
};

namespace testing {
// The next `count` client builds fail.
void fail_next_client_builds(int count);
// The next `count` transfer set-ups fail.
void fail_next_transfer_setups(int count);
}  // namespace testing

}  // namespace vorpa::release
