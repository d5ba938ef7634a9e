// The HTTPS transport on WinHTTP: one session per client, one request handle per request of a
// chain, redirects decided by our own policy, the proxy set explicitly, and the extra trust
// anchors checked by our own chain verification.
//
// WinHTTP is loaded with the first client, not with the program (see winhttp() below).
//
// The WinHTTP calls are synchronous and run on a worker thread of the attempt; the calling thread
// delivers every event, keeps the tick and the stall timer, and ends a transfer by closing the
// request handle, which makes the worker's pending call return.
#include "release/http_transport.h"

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/unicode_case.h"
#include "core/utf16.h"
#include "platform/file.h"
#include "platform/shared_library.h"
#include "release/download_url.h"
#include "release/transport_common.h"

namespace vorpa::release {

namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kReadBufferBytes = 64 * 1024;
// An HTTP proxy named without a port is reached at port 80, as Windows reaches its own proxy
// setting given so. The address's parser leaves out an explicit ":80" too (the scheme's default).
constexpr std::uint16_t kDefaultProxyPort = INTERNET_DEFAULT_HTTP_PORT;

// The WinHTTP functions the transport calls. Importing winhttp.dll would load it, and the
// libraries it needs, at every start of the program, before the window shows, although only
// downloads use it: it is loaded with the first client instead, from the system folder only (a
// winhttp.dll beside the program or in the working directory is never loaded in its place).
struct WinHttpFunctions {
    decltype(&::WinHttpOpen) Open;
    decltype(&::WinHttpConnect) Connect;
    decltype(&::WinHttpOpenRequest) OpenRequest;
    decltype(&::WinHttpSetOption) SetOption;
    decltype(&::WinHttpSetTimeouts) SetTimeouts;
    decltype(&::WinHttpSetStatusCallback) SetStatusCallback;
    decltype(&::WinHttpSendRequest) SendRequest;
    decltype(&::WinHttpReceiveResponse) ReceiveResponse;
    decltype(&::WinHttpQueryHeaders) QueryHeaders;
    decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable;
    decltype(&::WinHttpReadData) ReadData;
    decltype(&::WinHttpQueryOption) QueryOption;
    decltype(&::WinHttpCloseHandle) CloseHandle;
};

template <class F>
F* winhttp_function(const char* name, bool& complete) {
    auto* function = reinterpret_cast<F*>(platform::library_function("winhttp.dll", name));
    complete = complete && function;
    return function;
}

#define VORPA_WINHTTP_FUNCTION(name) winhttp_function<decltype(::WinHttp##name)>("WinHttp" #name, complete)

// The functions, loaded on the first call; null when the system's WinHTTP cannot be loaded or
// lacks one of them.
const WinHttpFunctions* load_winhttp() {
    static const std::optional<WinHttpFunctions> loaded = []() -> std::optional<WinHttpFunctions> {
        bool complete = true;
        WinHttpFunctions functions{
            VORPA_WINHTTP_FUNCTION(Open),
            VORPA_WINHTTP_FUNCTION(Connect),
            VORPA_WINHTTP_FUNCTION(OpenRequest),
            VORPA_WINHTTP_FUNCTION(SetOption),
            VORPA_WINHTTP_FUNCTION(SetTimeouts),
            VORPA_WINHTTP_FUNCTION(SetStatusCallback),
            VORPA_WINHTTP_FUNCTION(SendRequest),
            VORPA_WINHTTP_FUNCTION(ReceiveResponse),
            VORPA_WINHTTP_FUNCTION(QueryHeaders),
            VORPA_WINHTTP_FUNCTION(QueryDataAvailable),
            VORPA_WINHTTP_FUNCTION(ReadData),
            VORPA_WINHTTP_FUNCTION(QueryOption),
            VORPA_WINHTTP_FUNCTION(CloseHandle),
        };
        if (!complete) return std::nullopt;
        return functions;
    }();
    return loaded ? &*loaded : nullptr;
}

#undef VORPA_WINHTTP_FUNCTION

// The loaded functions: only code that runs with a client's session calls them, and a client is
// built only once they are loaded.
const WinHttpFunctions& winhttp() { return *load_winhttp(); }

std::wstring to_wide(std::string_view utf8) {
    std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string from_wide(std::wstring_view wide) {
    return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

// A host as WinHTTP takes it: IPv6 without brackets, an internationalised name in its ASCII form.
std::optional<std::wstring> connect_host(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return to_wide(host.substr(1, host.size() - 2));
    std::wstring wide = to_wide(host);
    if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return wide;
    int size = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring ascii(static_cast<std::size_t>(size), L'\0');
    if (IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), ascii.data(), size) != size) return std::nullopt;
    return ascii;
}

struct InternetHandle {
    HINTERNET handle = nullptr;
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET h) : handle(h) {}
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() {
        if (handle) winhttp().CloseHandle(handle);
    }
};

}  // namespace

struct ClientResources {
    HINTERNET session = nullptr;
    HCERTSTORE anchors = nullptr;            // the extra anchors, when configured
    HCERTCHAINENGINE anchor_engine = nullptr;  // a chain engine whose only roots are those anchors

    ~ClientResources() {
        if (anchor_engine) CertFreeCertificateChainEngine(anchor_engine);
        if (anchors) CertCloseStore(anchors, 0);
        if (session) winhttp().CloseHandle(session);
    }
};

namespace {

// The certificates of a PEM text, added to a new memory store; nothing when there is none or
// when one of them cannot be read.
HCERTSTORE read_pem_certificates(std::string_view pem) {
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!store) return nullptr;
    std::size_t count = 0;
    std::size_t at = 0;
    while ((at = pem.find(kBegin, at)) != std::string_view::npos) {
        std::size_t body = at + kBegin.size();
        std::size_t end = pem.find(kEnd, body);
        if (end == std::string_view::npos) break;
        std::string base64(pem.substr(body, end - body));
        at = end + kEnd.size();
        DWORD size = 0;
        if (!CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64, nullptr, &size,
                                  nullptr, nullptr) ||
            size == 0) {
            continue;
        }
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(base64.data(), static_cast<DWORD>(base64.size()), CRYPT_STRING_BASE64,
                                  reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
            continue;
        if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
                                             CERT_STORE_ADD_USE_EXISTING, nullptr))
            ++count;
    }
    if (count == 0) {
        CertCloseStore(store, 0);
        return nullptr;
    }
    return store;
}

bool load_anchors(const std::filesystem::path& path, ClientResources& resources) {
    auto file = platform::File::open(path, {.access = platform::kAccessRead, .follow_links = true});
    if (!file) return false;
    auto pem = file->read_all(kMaxAnchorFileBytes);
    if (!pem) return false;
    resources.anchors = read_pem_certificates(*pem);
    if (!resources.anchors) return false;
    CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = sizeof(config);
    config.hExclusiveRoot = resources.anchors;
    if (CertCreateCertificateChainEngine(&config, &resources.anchor_engine) && resources.anchor_engine) return true;
    // Chain engines that know the structure without its last field (dwExclusiveFlags, which
    // stays 0 here) refuse its full size: Wine's does.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    return CertCreateCertificateChainEngine(&config, &resources.anchor_engine) && resources.anchor_engine;
}

// Whether the chain of the server certificate, built by this engine, ends at a trusted root and
// passes the TLS server policy for this host name.
bool chain_passes(HCERTCHAINENGINE engine, PCCERT_CONTEXT certificate, const std::wstring& host) {
    LPSTR server_auth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = server_auth;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(engine, certificate, nullptr, certificate->hCertStore, &para, 0, nullptr, &chain) ||
        !chain)
        return false;
    bool trusted = chain->TrustStatus.dwErrorStatus == CERT_TRUST_NO_ERROR;
    if (trusted) {
        HTTPSPolicyCallbackData ssl{};
        ssl.cbStruct = sizeof(ssl);
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
        CERT_CHAIN_POLICY_PARA policy{};
        policy.cbSize = sizeof(policy);
        policy.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS status{};
        status.cbSize = sizeof(status);
        trusted = CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) &&
                  status.dwError == 0;
    }
    CertFreeCertificateChain(chain);
    return trusted;
}

// The server certificate of a request whose handshake let an unknown root through: trusted
// when its chain ends at a root of the system store or at one of the extra anchors, for this host.
bool server_certificate_trusted(HINTERNET request, const ClientResources& resources, const std::wstring& host) {
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof(certificate);
    if (!winhttp().QueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate)
        return false;
    bool trusted = chain_passes(nullptr, certificate, host) || chain_passes(resources.anchor_engine, certificate, host);
    CertFreeCertificateContext(certificate);
    return trusted;
}

}  // namespace

// WinHTTP speaks to a proxy in plain HTTP only.
std::optional<std::wstring> winhttp_named_proxy(const std::string& proxy) {
    std::string text = proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    auto url = parse_url(text);
    if (!url || !url->host || url->host->empty() || url->scheme != "http") return std::nullopt;
    if (!url->username.empty() || !url->password.empty()) return std::nullopt;
    auto host = connect_host(*url->host);
    if (!host) return std::nullopt;
    std::wstring bracketed = url->host->front() == '[' ? L"[" + *host + L"]" : *host;
    return bracketed + L":" + std::to_wstring(url->port.value_or(kDefaultProxyPort));
}

namespace {

// A comma-separated list of hosts that bypass the proxy (".example" or "example" also covers its
// subdomains, "*" every host) as WinHTTP's bypass list.
std::wstring bypass_list(std::string_view no_proxy) {
    std::wstring out;
    auto add = [&](std::string_view entry) {
        if (!out.empty()) out += L";";
        out += to_wide(entry);
    };
    std::size_t start = 0;
    while (start <= no_proxy.size()) {
        std::size_t comma = no_proxy.find(',', start);
        if (comma == std::string_view::npos) comma = no_proxy.size();
        std::string_view entry = no_proxy.substr(start, comma - start);
        start = comma + 1;
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
        if (entry.empty()) continue;
        if (entry == "*") {
            add("*");
            continue;
        }
        if (entry.front() == '.') entry.remove_prefix(1);
        if (entry.empty()) continue;
        add(entry);
        add(std::string("*.") + std::string(entry));
    }
    return out;
}

bool is_tls_error(DWORD error) {
    switch (error) {
        case ERROR_WINHTTP_SECURE_FAILURE:
        case ERROR_WINHTTP_SECURE_INVALID_CA:
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
        case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return true;
        default:
            return false;
    }
}

}  // namespace

TransportFailure failure_from_winhttp(std::uint32_t error, bool proxied, bool tunnel_established) {
    TransportFailure f;
    f.detail = fmt::format("WinHTTP error {}", error);
    switch (error) {
        case ERROR_WINHTTP_TIMEOUT:
        case WSAETIMEDOUT:
            f.timeout = true;
            break;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case WSAHOST_NOT_FOUND:
        case WSATRY_AGAIN:
            f.causes |= kCauseResolve;
            break;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case WSAECONNREFUSED:
            f.causes |= kCauseRefused;
            break;
        case ERROR_WINHTTP_CONNECTION_ERROR:
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case ERROR_BROKEN_PIPE:
            f.causes |= kCauseReset;
            break;
        default:
            if (is_tls_error(error)) f.causes |= kCauseTls;
            break;
    }
    if (error == ERROR_WINHTTP_SECURE_FAILURE_PROXY) f.causes |= kCauseProxy;
    // Before the tunnel stands, every failure to reach or understand the proxy concerns it.
    if (proxied && !tunnel_established && !f.timeout &&
        (error == ERROR_WINHTTP_CANNOT_CONNECT || error == ERROR_WINHTTP_CONNECTION_ERROR ||
         error == ERROR_WINHTTP_NAME_NOT_RESOLVED || error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ||
         error == WSAECONNREFUSED || error == WSAECONNRESET || error == WSAECONNABORTED))
        f.causes |= kCauseProxy;
    return f;
}

namespace {

// What the worker of one request reports to the calling thread.
struct WorkerEvent {
    enum class Kind { Head, Body, End, Failed } kind = Kind::Failed;
    DWORD status = 0;
    std::optional<std::string> location;
    std::optional<std::uint64_t> content_length;
    std::string chunk;
    DWORD error = 0;              // Failed: the WinHTTP or system error
    bool untrusted = false;       // Failed: our own chain check refused the server
    bool nothing_received = false;  // Failed: not a byte of a response had arrived
    bool length_mismatch = false;  // Failed: the body ended before (or after) its declared length
    bool head_too_large = false;   // Failed: the response head is beyond its caps
};

// The state that one request's worker shares with the calling thread. The worker holds it too, so
// a worker that is still inside a WinHTTP call when the transfer ends finishes on its own.
struct RequestShared {
    std::shared_ptr<const ClientResources> resources;
    std::wstring host;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WorkerEvent> events;  // at most one at a time: the worker waits until it is taken
    bool abandoned = false;          // the calling thread ended the request
    bool sending = false;            // the connection (and the tunnel, and TLS) stands
    bool trust_refused = false;
    bool response_started = false;   // some bytes of a response arrived
    // The bytes received while the head was read: WinHTTP may leave out of the head's text what
    // it cut from a line too long, but it counts them.
    bool reading_head = false;
    std::uint64_t head_bytes = 0;
    Clock::time_point last_activity = Clock::now();
    HINTERNET request = nullptr;     // whoever takes it out of here closes it
    HINTERNET connect = nullptr;
    // The worker is inside WinHTTP calls on the request handle. Once the request is abandoned no
    // call starts any more, so the handle is never used after it was closed (its value may be
    // given to the next request at once).
    bool in_call = false;

    bool begin_call() {
        std::lock_guard lock(mutex);
        if (abandoned) return false;
        in_call = true;
        return true;
    }
    void end_call() {
        std::lock_guard lock(mutex);
        in_call = false;
    }

    void touch() {
        std::lock_guard lock(mutex);
        last_activity = Clock::now();
    }

    // Closes the request handle once; a pending WinHTTP call on it returns.
    void close_request() {
        HINTERNET r = nullptr;
        {
            std::lock_guard lock(mutex);
            std::swap(r, request);
        }
        if (r) winhttp().CloseHandle(r);
    }

    // Posts the event and waits until the calling thread took it; false when the request was
    // abandoned instead.
    bool post(WorkerEvent event) {
        std::unique_lock lock(mutex);
        if (abandoned) return false;
        last_activity = Clock::now();
        events.push_back(std::move(event));
        changed.notify_all();
        changed.wait(lock, [&] { return abandoned || events.empty(); });
        return !abandoned;
    }

    void post_failure(DWORD error) {
        WorkerEvent event;
        event.kind = WorkerEvent::Kind::Failed;
        event.error = error;
        {
            std::lock_guard lock(mutex);
            event.untrusted = trust_refused;
            event.nothing_received = !response_started;
        }
        post(std::move(event));
    }

    ~RequestShared() {
        if (request) winhttp().CloseHandle(request);
        if (connect) winhttp().CloseHandle(connect);
    }
};

void CALLBACK on_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD info_size) {
    auto* shared = reinterpret_cast<RequestShared*>(context);
    if (!shared) return;
    if (status == WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED) {
        std::lock_guard lock(shared->mutex);
        if (info && info_size == sizeof(DWORD) && *static_cast<DWORD*>(info) > 0) shared->response_started = true;
        if (info && info_size == sizeof(DWORD) && shared->reading_head) shared->head_bytes += *static_cast<DWORD*>(info);
        shared->last_activity = Clock::now();
        return;
    }
    if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) return;
    // The connection, the tunnel and the handshake stand; with extra anchors the handshake let an
    // unknown root through, and the chain is checked here before anything is sent or read.
    bool refused = shared->resources->anchor_engine &&
                   !server_certificate_trusted(handle, *shared->resources, shared->host);
    {
        std::lock_guard lock(shared->mutex);
        shared->sending = true;
        shared->last_activity = Clock::now();
        shared->trust_refused = refused;
    }
    if (refused) shared->close_request();
}

std::optional<std::string> query_text(HINTERNET request, DWORD info, DWORD* index) {
    DWORD size = 0;
    winhttp().QueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size, index);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    if (!winhttp().QueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, index))
        return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    return from_wide(text);
}

// Bytes of the body that WinHTTP may read together with the head: at most one read of the
// connection, which is never larger.
constexpr std::uint64_t kReadAheadBytes = 64 * 1024;

// Whether the response's head keeps within the caps that the other build's library applies: a
// line or the whole head beyond them fails the request as it does there. `received` is the count
// of bytes that arrived while the head was read: the head's own, perhaps the start of the body,
// and what WinHTTP cut from a line too long for it (Wine keeps about 1,460 bytes of one), which
// its text then lacks; such bytes beyond the text are taken as the longest line's.
bool head_within_caps(HINTERNET request, std::uint64_t received) {
    if (received > kMaxResponseHeadBytes + kReadAheadBytes) return false;
    DWORD size = 0;
    winhttp().QueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                           &size, WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return true;
    std::wstring head(size / sizeof(wchar_t) + 1, L'\0');
    if (!winhttp().QueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, head.data(), &size,
                                WINHTTP_NO_HEADER_INDEX))
        return true;
    head.resize(size / sizeof(wchar_t));
    if (!response_head_within_caps(std::wstring_view(head))) return false;
    const std::uint64_t beyond = received > head.size() ? received - head.size() : 0;
    if (beyond <= kReadAheadBytes) return true;
    std::size_t longest = 0;
    for (std::size_t start = 0; start < head.size();) {
        std::size_t end = head.find(L'\n', start);
        end = end == std::wstring::npos ? head.size() : end + 1;
        longest = std::max(longest, end - start);
        start = end;
    }
    return longest + beyond <= kMaxResponseHeaderLineBytes;
}

// The calls a worker makes on its request handle, between two events.
class CallRegion {
public:
    explicit CallRegion(RequestShared& shared) : shared_(shared), entered_(shared.begin_call()) {}
    ~CallRegion() {
        if (entered_) shared_.end_call();
    }
    CallRegion(const CallRegion&) = delete;
    CallRegion& operator=(const CallRegion&) = delete;
    bool entered() const { return entered_; }

private:
    RequestShared& shared_;
    bool entered_;
};

// Sends the request, reads the head and the body, and posts each as an event.
void run_request(const std::shared_ptr<RequestShared>& shared) {
    HINTERNET request;
    {
        std::lock_guard lock(shared->mutex);
        request = shared->request;
    }
    if (!request) return;
    std::optional<CallRegion> region(std::in_place, *shared);
    if (!region->entered()) return;
    if (!winhttp().SendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            reinterpret_cast<DWORD_PTR>(shared.get())))
        return shared->post_failure(GetLastError());
    if (shared->resources->anchor_engine) {
        // The chain was checked when the request went out; one that was never checked counts
        // as refused. Either way nothing of the answer is read.
        bool refused;
        {
            std::lock_guard lock(shared->mutex);
            refused = shared->trust_refused || !shared->sending;
            shared->trust_refused = refused;
        }
        if (refused) return shared->post_failure(ERROR_WINHTTP_SECURE_INVALID_CA);
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->reading_head = true;
    }
    const bool head_read = winhttp().ReceiveResponse(request, nullptr);
    const DWORD receive_error = head_read ? ERROR_SUCCESS : GetLastError();
    std::uint64_t head_bytes;
    {
        std::lock_guard lock(shared->mutex);
        shared->reading_head = false;
        head_bytes = shared->head_bytes;
    }
    if (!head_read) return shared->post_failure(receive_error);
    shared->touch();
    if (!head_within_caps(request, head_bytes)) {
        WorkerEvent over;
        over.kind = WorkerEvent::Kind::Failed;
        over.head_too_large = true;
        shared->post(std::move(over));
        return;
    }

    WorkerEvent head;
    head.kind = WorkerEvent::Kind::Head;
    DWORD status = 0, size = sizeof(status);
    if (!winhttp().QueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return shared->post_failure(GetLastError());
    head.status = status;
    head.location = query_text(request, WINHTTP_QUERY_LOCATION, WINHTTP_NO_HEADER_INDEX);
    bool chunked = query_text(request, WINHTTP_QUERY_TRANSFER_ENCODING, WINHTTP_NO_HEADER_INDEX).has_value();
    bool conflict = false;
    for (DWORD index = 0;;) {
        DWORD before = index;
        auto text = query_text(request, WINHTTP_QUERY_CONTENT_LENGTH, &index);
        if (!text) break;
        auto value = parse_content_length(*text);
        if (!value || (head.content_length && *head.content_length != *value)) conflict = true;
        else head.content_length = value;
        if (index == before) break;
    }
    if (chunked || conflict) head.content_length.reset();
    std::optional<std::uint64_t> declared = head.content_length;
    region.reset();
    if (!shared->post(std::move(head))) return;

    std::uint64_t received = 0;
    std::string buffer(kReadBufferBytes, '\0');
    while (true) {
        // What has arrived, at most a buffer: a read of a whole buffer would wait for all of it.
        DWORD available = 0, read = 0;
        {
            CallRegion reading(*shared);
            if (!reading.entered()) return;
            if (!winhttp().QueryDataAvailable(request, &available)) return shared->post_failure(GetLastError());
            if (available > 0 &&
                !winhttp().ReadData(request, buffer.data(), std::min(available, kReadBufferBytes), &read))
                return shared->post_failure(GetLastError());
        }
        if (read == 0) break;
        received += read;
        WorkerEvent body;
        body.kind = WorkerEvent::Kind::Body;
        body.chunk.assign(buffer.data(), read);
        if (!shared->post(std::move(body))) return;
    }
    WorkerEvent end;
    end.kind = WorkerEvent::Kind::End;
    // A connection cut in the middle of the body can read as a clean end: the declared length
    // decides.
    if (declared && received != *declared) {
        end.kind = WorkerEvent::Kind::Failed;
        end.length_mismatch = true;
    }
    shared->post(std::move(end));
}

// Every worker thread, joined once it has finished (when the next one starts). A worker whose
// transfer ended may still be inside a WinHTTP call that closing its handle does not end: Wine's
// WinHTTP reads a head of many thousand lines for minutes, past every time-out, before
// WinHttpReceiveResponse returns. Nothing waits for such a call, not even the end of the program:
// the list is never destroyed, so no worker is joined at exit, and the process ends with its
// status while the call still runs (the system ends its thread with the process). The call holds
// nothing of the task: no file, only its own handles and the client's session. A worker is never
// detached either, as a thread detached before it ran can lose its start (seen with mingw's
// threads under Wine).
class Workers {
public:
    static Workers& instance() {
        static Workers* const workers = new Workers;
        return *workers;
    }

    void start(std::shared_ptr<RequestShared> shared) {
        std::lock_guard lock(mutex_);
        std::erase_if(workers_, [](Worker& w) {
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([done, shared = std::move(shared)]() mutable {
            run_request(shared);
            shared.reset();
            done->store(true);
        });
        workers_.push_back(Worker{std::move(thread), std::move(done)});
    }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Worker> workers_;
};

}  // namespace

struct HttpsTransfer::State {
    ClientConfig config;
    std::shared_ptr<const ClientResources> resources;
    Url url;
    std::vector<std::string> requested;

    std::shared_ptr<RequestShared> current;
    bool head_delivered = false;

    ~State() { end_request(); }

    // Ends the running request: its worker makes no further call and ends on its own.
    void end_request() {
        if (!current) return;
        bool in_call;
        {
            std::lock_guard lock(current->mutex);
            current->abandoned = true;
            in_call = current->in_call;
            current->changed.notify_all();
        }
        // A call in progress returns when its handle closes; otherwise the worker starts no
        // other call and the handle closes with the shared state.
        if (in_call) current->close_request();
        current.reset();
    }

    // Opens the request handles for `url`; the error number when one of them cannot be set up.
    DWORD open_request() {
        auto shared = std::make_shared<RequestShared>();
        shared->resources = resources;
        auto host = connect_host(url.host.value_or(""));
        if (!host) return ERROR_WINHTTP_INVALID_URL;
        shared->host = *host;
        shared->connect = winhttp().Connect(resources->session, host->c_str(), url.port.value_or(443), 0);
        if (!shared->connect) return GetLastError();
        std::string target = url.path.empty() ? "/" : url.path;
        if (url.query) target += "?" + *url.query;
        std::wstring wide_target = to_wide(target);
        LPCWSTR accept[] = {L"*/*", nullptr};
        shared->request = winhttp().OpenRequest(shared->connect, L"GET", wide_target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                             accept,
                                             WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
                                                 WINHTTP_FLAG_ESCAPE_DISABLE_QUERY);
        if (!shared->request) return GetLastError();
        HINTERNET r = shared->request;
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION |
                         WINHTTP_DISABLE_KEEP_ALIVE;
        auto connect_ms = static_cast<int>(std::min<long long>(config.connect_timeout.count(), INT_MAX));
        auto read_ms = static_cast<int>(std::min<long long>(config.read_timeout.count(), INT_MAX));
        // The system's own cap on the head's size, where it has one: the head is refused while it
        // arrives. Where the option is not known, the caps are checked once the head is read.
        DWORD head_cap = kMaxResponseHeadBytes;
        winhttp().SetOption(r, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_cap, sizeof(head_cap));
        if (!winhttp().SetOption(r, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never)) ||
            !winhttp().SetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof(disabled)) ||
            !winhttp().SetTimeouts(r, 0, connect_ms, read_ms, read_ms))
            return GetLastError();
        if (resources->anchor_engine) {
            // Only an unknown root is let through the handshake; the chain is then checked against
            // the system store and the extra anchors before anything is sent.
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
            if (!winhttp().SetOption(r, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) return GetLastError();
        }
        if (winhttp().SetStatusCallback(r, &on_status, WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE,
                                 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK)
            return GetLastError();
        current = std::move(shared);
        return ERROR_SUCCESS;
    }

    TransferOutcome failed(TransportFailure failure) const {
        TransferOutcome out;
        out.end = TransferEnd::Failed;
        out.body_phase = head_delivered;
        out.failure = std::move(failure);
        return out;
    }

    TransferOutcome stopped() {
        end_request();
        return TransferOutcome{TransferEnd::Stopped, head_delivered, {}};
    }
};

HttpsTransfer::HttpsTransfer(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpsTransfer::~HttpsTransfer() = default;

const std::vector<std::string>& HttpsTransfer::requested() const { return state_->requested; }

TransferOutcome HttpsTransfer::run(TransferEvents& events, std::chrono::milliseconds tick) {
    State& s = *state_;
    const bool proxied = s.config.proxy.has_value();
    auto last_event = Clock::now();
    while (true) {
        // One request of the chain.
        s.end_request();
        s.requested.push_back(s.url.href());
        s.head_delivered = false;
        if (DWORD error = s.open_request(); error != ERROR_SUCCESS) {
            s.current.reset();
            return s.failed(failure_from_winhttp(error, proxied, false));
        }
        const auto started = Clock::now();
        {
            std::lock_guard lock(s.current->mutex);
            s.current->last_activity = started;
        }
        Workers::instance().start(s.current);
        std::optional<Url> redirect_to;
        while (true) {
            RequestShared& shared = *s.current;
            std::unique_lock lock(shared.mutex);
            auto now = Clock::now();
            // Before the request goes out the connect time-out bounds the connection and the
            // handshake; afterwards the read time-out bounds every silence.
            auto stall_deadline = shared.sending ? shared.last_activity + s.config.read_timeout
                                                 : started + s.config.connect_timeout;
            if (shared.events.empty() && now >= stall_deadline) {
                lock.unlock();
                s.end_request();
                TransportFailure f;
                f.timeout = true;
                f.detail = "read time-out";
                return s.failed(std::move(f));
            }
            if (shared.events.empty() && now - last_event >= tick) {
                lock.unlock();
                last_event = now;
                if (!events.on_tick()) return s.stopped();
                continue;
            }
            if (shared.events.empty()) {
                shared.changed.wait_until(lock, std::min(stall_deadline, last_event + tick));
                continue;
            }
            WorkerEvent event = std::move(shared.events.front());
            bool sending = shared.sending;
            lock.unlock();
            last_event = Clock::now();
            switch (event.kind) {
                case WorkerEvent::Kind::Head: {
                    if (proxied && !sending && event.status == 407) {
                        // The proxy's own answer to the tunnel request: it wants credentials,
                        // which we never give.
                        s.end_request();
                        TransportFailure f;
                        f.causes = kCauseProxy;
                        f.detail = "the proxy refused the tunnel (407)";
                        return s.failed(std::move(f));
                    }
                    if (is_redirect_status(event.status) && event.location) {
                        auto target = parse_url(*event.location, &s.url);
                        if (target && https_redirect_policy(*target, s.requested)) {
                            redirect_to = std::move(*target);
                            break;
                        }
                        s.end_request();
                        TransportFailure f;
                        f.redirect_refused = true;
                        f.detail = std::string(kInvalidRedirectText);
                        return s.failed(std::move(f));
                    }
                    ResponseHead head;
                    head.status = static_cast<std::uint16_t>(std::min<DWORD>(event.status, 65535));
                    head.content_length = event.content_length;
                    s.head_delivered = true;
                    if (!events.on_response(head)) return s.stopped();
                    break;
                }
                case WorkerEvent::Kind::Body:
                    if (!events.on_body(event.chunk)) return s.stopped();
                    break;
                case WorkerEvent::Kind::End:
                    s.end_request();
                    return TransferOutcome{TransferEnd::Complete, true, {}};
                case WorkerEvent::Kind::Failed: {
                    s.end_request();
                    TransportFailure f;
                    if (event.length_mismatch) {
                        f.causes = kCauseReset;
                        f.detail = "the body ended before its declared length";
                    } else if (event.head_too_large) {
                        // Neither the connection nor the server's trust: the request failed.
                        f.detail = "the response head is beyond its caps";
                    } else if (event.untrusted) {
                        f.causes = kCauseTls;
                        f.detail = "the server's certificate chain is not trusted for this host";
                    } else {
                        f = failure_from_winhttp(event.error, proxied, sending);
                        // A connection that ends before any byte of a response is a cut connection,
                        // which WinHTTP reports as an invalid response.
                        if (event.error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE && sending && event.nothing_received &&
                            !s.head_delivered)
                            f.causes |= kCauseReset;
                    }
                    return s.failed(std::move(f));
                }
            }
            if (redirect_to) break;
            // Let the worker go on; the silence it may meet is counted from here.
            std::lock_guard relock(shared.mutex);
            shared.events.pop_front();
            shared.last_activity = Clock::now();
            shared.changed.notify_all();
        }
        s.url = std::move(*redirect_to);
    }
}

std::optional<HttpsClient> HttpsClient::build(const ClientConfig& config) {
    if (take_client_build_failure()) return std::nullopt;
    if (!load_winhttp()) return std::nullopt;
    auto resources = std::make_shared<ClientResources>();
    std::wstring user_agent = to_wide(kUserAgent);
    if (config.proxy) {
        auto proxy = winhttp_named_proxy(*config.proxy);
        if (!proxy) return std::nullopt;
        std::wstring bypass = bypass_list(config.no_proxy);
        resources->session = winhttp().Open(user_agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->c_str(),
                                         bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
    } else {
        resources->session = winhttp().Open(user_agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0);
    }
    if (!resources->session) return std::nullopt;
    if (config.extra_anchors && !load_anchors(*config.extra_anchors, *resources)) return std::nullopt;
    return HttpsClient(config, std::move(resources));
}

std::unique_ptr<HttpsTransfer> HttpsClient::prepare_get(const Url& url) const {
    if (take_transfer_setup_failure()) return nullptr;
    auto state = std::make_unique<HttpsTransfer::State>();
    state->config = config_;
    state->resources = resources_;
    state->url = url;
    return std::unique_ptr<HttpsTransfer>(new HttpsTransfer(std::move(state)));
}

}  // namespace vorpa::release
