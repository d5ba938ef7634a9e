/*
 * Downloads over HTTPS with libcurl's multi interface, following redirects itself so that each
 * target passes the download URL policy. HttpsClient::build checks the proxy and loads extra trust
 * anchors, and prepare_get gives each transfer its own State with its own curl handles.
 * HttpsTransfer::run then drives the transfer on the calling thread: curl calls back into State,
 * which passes the head and body to the TransferEvents and leaves flags that run reads once curl
 * reports the request done. Curl errors become causes in failure_from_curl.
 */
#include "release/http_transport.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/unicode_case.h"
#include "platform/file.h"
#include "release/download_url.h"

namespace vorpa::release {

namespace {

// Failures still to be simulated, set by the testing functions at the end; take_failure uses up
// one at a time.
std::atomic<int> g_failing_client_builds{0};
std::atomic<int> g_failing_transfer_setups{0};

bool take_failure(std::atomic<int>& counter) {
    int left = counter.load();
    // A failed exchange reloads left, so two threads cannot both take the last failure and the
    // counter does not drop below zero.
    while (left > 0)
        if (counter.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

bool curl_ready() {
    // Initialises libcurl once for the whole process and keeps the answer: after a failure every
    // later client build fails as well, without another attempt.
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

using Clock = std::chrono::steady_clock;

// On Windows curl reports Winsock numbers, which differ from the C runtime's errno values behind
// std::errc, so both are compared. A time-out there is 10060, whatever std::errc::timed_out is.
bool errno_is(long value, std::errc e, long windows_code) {
    return value == static_cast<long>(e) || value == windows_code;
}

// The size a PEM file of trust anchors may reasonably have.
constexpr std::uint64_t kMaxAnchorFileBytes = 16 * 1024 * 1024;

bool iequals_prefix(std::string_view line, std::string_view prefix) {
    return line.size() >= prefix.size() && equals_ignoring_ascii_case(line.substr(0, prefix.size()), prefix);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    // Nineteen digits reach at most 9,999,999,999,999,999,999, which is below 2^64 (about 1.8e19),
    // so the loop cannot overflow. A sign, an inner space or a list such as "5, 5" gives no value.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// Other 3xx codes, such as 304, go to the events as ordinary responses.
bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Owns one reference to each certificate. Share it by pointer and do not copy it: two copies would
// free the same certificates twice.
struct ClientResources {
    std::vector<X509*> certificates;
    ~ClientResources() {
        for (X509* cert : certificates) X509_free(cert);
    }
};

namespace {

// Returns null when the file cannot be read or holds no certificate, so that a client asked to use
// extra anchors is not built without them.
std::shared_ptr<const ClientResources> load_anchors(const std::filesystem::path& path) {
    auto file = platform::File::open(path, {.access = platform::kAccessRead, .follow_links = true});
    if (!file) return nullptr;
    auto pem = file->read_all(kMaxAnchorFileBytes);
    if (!pem) return nullptr;
    auto anchors = std::make_shared<ClientResources>();
    // The BIO reads pem's memory in place, so pem must outlive it.
    BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
    if (!bio) return nullptr;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) anchors->certificates.push_back(cert);
    BIO_free(bio);
    // The loop stops at the first read that yields no certificate. Even a plain end of file leaves
    // an error in OpenSSL's queue for this thread, where a later TLS call could mistake it for its
    // own.
    ERR_clear_error();
    if (anchors->certificates.empty()) return nullptr;
    return anchors;
}

// Adds the extra anchors to the store that the library already filled from the system.
CURLcode add_anchors(CURL*, void* ssl_ctx, void* user) {
    const auto* anchors = static_cast<const ClientResources*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // The store takes its own reference to each certificate, so the ClientResources keeps its own
    // and can serve many connections.
    for (X509* cert : anchors->certificates) X509_STORE_add_cert(store, cert);  // a duplicate is fine
    ERR_clear_error();
    return CURLE_OK;
}

bool proxy_usable(const std::string& proxy) {
    std::string text = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    auto url = parse_url(text);
    if (!url || !url->host || url->host->empty()) return false;
    static constexpr std::string_view kSchemes[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    return std::find(std::begin(kSchemes), std::end(kSchemes), url->scheme) != std::end(kSchemes);
}

}  // namespace

// Sorts a curl result into a time-out flag and a set of causes that can add up. For example,
// CURLE_COULDNT_CONNECT on a proxy route with a refused connection and connect_code 0 gives
// kCauseRefused from the system error and kCauseProxy from the last test. The system error is
// looked at before the switch, because the TLS cases depend on whether a reset or time-out was
// already found.
TransportFailure failure_from_curl(int curl_code, long os_errno, long connect_code, bool proxied) {
    TransportFailure f;
    f.detail = fmt::format("curl {} ({}), os error {}", curl_code, curl_easy_strerror(static_cast<CURLcode>(curl_code)),
                           os_errno);
    auto code = static_cast<CURLcode>(curl_code);
    if (code == CURLE_OPERATION_TIMEDOUT || errno_is(os_errno, std::errc::timed_out, 10060)) f.timeout = true;
    if (errno_is(os_errno, std::errc::connection_refused, 10061)) f.causes |= kCauseRefused;
    if (errno_is(os_errno, std::errc::connection_reset, 10054) ||
        errno_is(os_errno, std::errc::connection_aborted, 10053) || errno_is(os_errno, std::errc::broken_pipe, 109))
        f.causes |= kCauseReset;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            f.causes |= kCauseProxy | kCauseResolve;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            f.causes |= kCauseResolve;
            break;
        case CURLE_PROXY:
            f.causes |= kCauseProxy;
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
            // A peer that drops the connection during the handshake is a cut connection.
            if (!(f.causes & kCauseReset) && !f.timeout) f.causes |= kCauseTls;
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            f.causes |= kCauseReset;
            break;
        default:
            break;
    }
    // Before the tunnel stands, every failure on a proxy route concerns the proxy.
    if (proxied && !(connect_code >= 200 && connect_code < 300) && !f.timeout &&
        (code == CURLE_COULDNT_CONNECT || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
         code == CURLE_GOT_NOTHING || code == CURLE_WEIRD_SERVER_REPLY || connect_code != 0))
        f.causes |= kCauseProxy;
    return f;
}

// The whole state of one transfer, redirects included. Curl holds this object's address as the
// user data of its callbacks, so it must not move while the handles live; HttpsTransfer therefore
// keeps it behind a pointer.
struct HttpsTransfer::State {
    ClientConfig config;
    // Curl gets only a raw pointer to these, so this reference keeps them alive as long as the
    // handles.
    std::shared_ptr<const ClientResources> anchors;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    Url url;
    // Every address asked for so far, the first included; https_redirect_policy uses it to limit
    // the chain and to find loops. With a limit of 4, five entries refuse the next redirect.
    std::vector<std::string> requested;

    TransferEvents* events = nullptr;
    // When the events last heard something: a head, body data or a tick. It sets the time of the
    // next tick.
    Clock::time_point last_event;
    // When the connection was last made or delivered bytes, header lines included. It drives the
    // read time-out, and ticks do not touch it.
    Clock::time_point last_activity;
    bool connected = false;

    // Per request of the chain.
    std::vector<std::string> header_lines;
    bool head_delivered = false;
    // Set when the events ask to stop. The callback then aborts the request, and run must report a
    // stop instead of curl's resulting error.
    bool stopped = false;
    std::optional<Url> redirect_to;
    bool redirect_refused = false;

    // Curl wants the easy handle detached and closed before its multi handle. This also cleans up
    // after a prepare_get that failed halfway, hence the null checks.
    ~State() {
        if (multi && easy) curl_multi_remove_handle(multi, easy);
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }

    // Curl passes one complete header line per call. Any return value other than n aborts the
    // request, which is how end_of_head ends a redirect or a stop.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<State*>(user);
        std::size_t n = size * count;
        s->last_activity = Clock::now();
        std::string_view line(data, n);
        if (trim(line).empty()) return s->end_of_head() ? n : 0;
        // A status line begins a new response, so lines kept from an earlier one must not be mixed
        // in.
        if (iequals_prefix(line, "HTTP/")) s->header_lines.clear();
        s->header_lines.emplace_back(line);
        return n;
    }

    static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
        auto* s = static_cast<State*>(user);
        std::size_t n = size * count;
        s->last_activity = Clock::now();
        // A body without a head cannot happen with HTTP; refuse it rather than guess.
        if (!s->head_delivered || s->stopped) return 0;
        // Body data counts as an event, so ticks come only when nothing has been delivered for a
        // whole tick.
        s->last_event = s->last_activity;
        if (!s->events->on_body(std::string_view(data, n))) {
            s->stopped = true;
            return 0;
        }
        return n;
    }

    // Curl calls this when the connection stands and before it sends the request. From here on the
    // read time-out applies; until then curl's own connect time-out does.
    static int on_connected(void* user, char*, char*, int, int) {
        auto* s = static_cast<State*>(user);
        s->connected = true;
        s->last_activity = Clock::now();
        return CURL_PREREQFUNC_OK;
    }

    // The blank line after a response's header lines. Returns false to abort the request.
    bool end_of_head() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            header_lines.clear();
            return true;  // an interim response; the real one follows
        }
        // If Location is repeated, the last one counts.
        std::optional<std::string_view> location;
        std::optional<std::uint64_t> length;
        bool chunked = false, length_conflict = false;
        for (const std::string& line : header_lines) {
            std::string_view l = line;
            if (iequals_prefix(l, "location:")) location = trim(l.substr(9));
            else if (iequals_prefix(l, "transfer-encoding:")) chunked = true;
            else if (iequals_prefix(l, "content-length:")) {
                auto value = parse_length(trim(l.substr(15)));
                // Equal repeats agree, as with 100 and 100; 100 and 200, or a value that does not
                // parse, make the length unknown.
                if (!value || (length && *length != *value)) length_conflict = true;
                else length = value;
            }
        }
        if (is_redirect_status(status) && location) {
            // A relative Location is resolved against the current URL. A redirect status without a
            // Location falls through and is delivered as a normal response.
            auto target = parse_url(*location, &url);
            if (target && https_redirect_policy(*target, requested)) redirect_to = std::move(*target);
            else redirect_refused = true;
            // Aborts the request so that the redirect's own body is not fetched. Curl reports this
            // as an error, but run looks at redirect_to and redirect_refused first.
            return false;
        }
        ResponseHead head;
        head.status = static_cast<std::uint16_t>(std::clamp(status, 0L, 65535L));
        if (!chunked && !length_conflict) head.content_length = length;
        // Set before the callback, so that a stop asked for in on_response already reports the
        // head as delivered.
        head_delivered = true;
        last_event = Clock::now();
        if (!events->on_response(head)) {
            stopped = true;
            return false;
        }
        return true;
    }

    // Sets all options, stopping at the first that curl refuses. An old or reduced libcurl thus
    // fails the setup instead of running without, say, the protocol limit.
    bool configure() {
        // curl_easy_setopt is variadic and reads numbers as long, so numeric values must be passed
        // as long (0L, not 0).
        auto set = [&](CURLoption option, auto value) { return curl_easy_setopt(easy, option, value) == CURLE_OK; };
        std::string href = url.href();
        // Curl's own redirects are off, as end_of_head checks each target. There is no limit on
        // the total time, since a large file may take long; run watches for silence instead.
        // Content decoding is off so that the bytes delivered match Content-Length. Headers of the
        // proxy's CONNECT reply are held back, or on_header would take them for the server's head.
        bool ok = set(CURLOPT_URL, href.c_str()) && set(CURLOPT_PROTOCOLS_STR, "https") &&
                  set(CURLOPT_REDIR_PROTOCOLS_STR, "https") && set(CURLOPT_FOLLOWLOCATION, 0L) &&
                  set(CURLOPT_USERAGENT, kUserAgent.data()) && set(CURLOPT_NOSIGNAL, 1L) &&
                  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.connect_timeout.count())) &&
                  set(CURLOPT_TIMEOUT_MS, 0L) && set(CURLOPT_FORBID_REUSE, 1L) && set(CURLOPT_FRESH_CONNECT, 1L) &&
                  set(CURLOPT_SSL_VERIFYPEER, 1L) && set(CURLOPT_SSL_VERIFYHOST, 2L) &&
                  set(CURLOPT_HTTP_CONTENT_DECODING, 0L) && set(CURLOPT_BUFFERSIZE, 64L * 1024) &&
                  set(CURLOPT_HEADERFUNCTION, &State::on_header) && set(CURLOPT_HEADERDATA, this) &&
                  set(CURLOPT_WRITEFUNCTION, &State::on_write) && set(CURLOPT_WRITEDATA, this) &&
                  set(CURLOPT_PREREQFUNCTION, &State::on_connected) && set(CURLOPT_PREREQDATA, this) &&
                  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!ok) return false;
        if (anchors) {
            // The cast only fits curl's void pointer; add_anchors reads the object as const again.
            ok = set(CURLOPT_SSL_CTX_FUNCTION, &add_anchors) &&
                 set(CURLOPT_SSL_CTX_DATA, const_cast<ClientResources*>(anchors.get()));
            if (!ok) return false;
        }
        // The no_proxy list is set even when empty, which keeps curl from using the one in the
        // environment.
        if (config.proxy) {
            return set(CURLOPT_PROXY, config.proxy->c_str()) && set(CURLOPT_HTTPPROXYTUNNEL, 1L) &&
                   set(CURLOPT_NOPROXY, config.no_proxy.c_str());
        }
        // An empty proxy turns off every proxy, including those of the environment.
        return set(CURLOPT_PROXY, "");
    }

    // Prepares the fields for one request of the chain; url must already hold its address.
    // last_event is left alone so that ticks keep their rhythm across redirects.
    void start_request() {
        requested.push_back(url.href());
        header_lines.clear();
        head_delivered = false;
        redirect_to.reset();
        redirect_refused = false;
        connected = false;
        last_activity = Clock::now();
    }

    TransferOutcome failed(TransportFailure failure) {
        TransferOutcome out;
        out.end = TransferEnd::Failed;
        // Tells a failure after the head was delivered from one before it.
        out.body_phase = head_delivered;
        out.failure = std::move(failure);
        return out;
    }
};

HttpsTransfer::HttpsTransfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here, where State is complete, because the unique_ptr must be able to delete it.
HttpsTransfer::~HttpsTransfer() = default;

const std::vector<std::string>& HttpsTransfer::requested() const { return state_->requested; }

// Each round lets curl work, handles a finished request, checks the read time-out, sends a tick if
// one is due and then sleeps until the next deadline or socket activity. The events are called on
// this thread, so a slow handler holds up the transfer.
TransferOutcome HttpsTransfer::run(TransferEvents& events, std::chrono::milliseconds tick) {
    State& s = *state_;
    s.events = &events;
    s.last_event = Clock::now();
    s.start_request();
    if (curl_multi_add_handle(s.multi, s.easy) != CURLM_OK) return s.failed(failure_from_curl(CURLE_FAILED_INIT, 0, 0, false));
    while (true) {
        int running = 0;
        if (curl_multi_perform(s.multi, &running) != CURLM_OK)
            return s.failed(failure_from_curl(CURLE_FAILED_INIT, 0, 0, false));
        std::optional<CURLcode> done;
        int queued = 0;
        // The result is copied out at once, because the message does not survive the removal of
        // its handle.
        while (CURLMsg* message = curl_multi_info_read(s.multi, &queued))
            if (message->msg == CURLMSG_DONE) done = message->data.result;
        if (s.stopped) return TransferOutcome{TransferEnd::Stopped, s.head_delivered, {}};
        if (done) {
            // The handle must leave the multi handle before it can be added again for the next
            // request.
            curl_multi_remove_handle(s.multi, s.easy);
            if (s.redirect_to) {
                // The new URL must be in place before start_request, which records it in requested
                // and clears redirect_to.
                s.url = std::move(*s.redirect_to);
                s.start_request();
                if (curl_easy_setopt(s.easy, CURLOPT_URL, s.url.href().c_str()) != CURLE_OK ||
                    curl_multi_add_handle(s.multi, s.easy) != CURLM_OK)
                    return s.failed(failure_from_curl(CURLE_FAILED_INIT, 0, 0, false));
                continue;
            }
            if (s.redirect_refused) {
                TransportFailure f;
                f.redirect_refused = true;
                f.detail = std::string(kInvalidRedirectText);
                return s.failed(std::move(f));
            }
            // An HTTP error status such as 404 also ends here once its body is read; the events
            // judge the status in on_response.
            if (*done == CURLE_OK) return TransferOutcome{TransferEnd::Complete, true, {}};
            long os_errno = 0, connect_code = 0;
            curl_easy_getinfo(s.easy, CURLINFO_OS_ERRNO, &os_errno);
            curl_easy_getinfo(s.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
            return s.failed(failure_from_curl(*done, os_errno, connect_code, s.config.proxy.has_value()));
        }
        auto now = Clock::now();
        if (s.connected && now - s.last_activity >= s.config.read_timeout) {
            TransportFailure f;
            f.timeout = true;
            f.detail = "read time-out";
            return s.failed(std::move(f));
        }
        if (now - s.last_event >= tick) {
            s.last_event = now;
            if (!events.on_tick()) return TransferOutcome{TransferEnd::Stopped, s.head_delivered, {}};
        }
        // With a tick of 100 ms, the last event 30 ms ago and 10 ms left of the read time-out, the
        // wait is min(70, 10) = 10 ms. Rounding up avoids spinning with waits of 0 ms just before
        // a deadline, and the clamp turns a deadline already passed into 0.
        auto deadline = s.last_event + tick;
        if (s.connected) deadline = std::min(deadline, s.last_activity + s.config.read_timeout);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        int wait_ms = static_cast<int>(std::clamp<long long>(wait.count(), 0, tick.count()));
        curl_multi_poll(s.multi, nullptr, 0, wait_ms, nullptr);
    }
}

// Returns nothing when libcurl, the proxy address or the anchor file is unusable. No connection is
// made here, so an unreachable proxy shows only when a transfer runs.
std::optional<HttpsClient> HttpsClient::build(const ClientConfig& config) {
    if (take_failure(g_failing_client_builds) || !curl_ready()) return std::nullopt;
    if (config.proxy && !proxy_usable(*config.proxy)) return std::nullopt;
    std::shared_ptr<const ClientResources> anchors;
    if (config.extra_anchors) {
        anchors = load_anchors(*config.extra_anchors);
        if (!anchors) return std::nullopt;
    }
    return HttpsClient(config, std::move(anchors));
}

// Returns null if a handle or an option fails, and the State's destructor frees what was made. The
// transfer copies the configuration and shares the anchors, so it does not need the client
// afterwards. Nothing is sent before run.
std::unique_ptr<HttpsTransfer> HttpsClient::prepare_get(const Url& url) const {
    if (take_failure(g_failing_transfer_setups)) return nullptr;
    auto state = std::make_unique<HttpsTransfer::State>();
    state->config = config_;
    state->anchors = resources_;
    state->url = url;
    state->multi = curl_multi_init();
    state->easy = curl_easy_init();
    if (!state->multi || !state->easy || !state->configure()) return nullptr;
    return std::unique_ptr<HttpsTransfer>(new HttpsTransfer(std::move(state)));
}

namespace testing {
// The count replaces what was left of an earlier one, so 0 switches the simulated failures off.
void fail_next_client_builds(int count) { g_failing_client_builds = count; }
void fail_next_transfer_setups(int count) { g_failing_transfer_setups = count; }
}  // namespace testing

}  // namespace vorpa::release
