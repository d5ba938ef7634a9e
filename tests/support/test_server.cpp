/*
 * Runs real servers on loopback sockets for tests: a scripted HTTP or HTTPS server and a CONNECT
 * proxy. Both sit on Listener, which accepts connections on one thread and hands each to a worker
 * thread of its own. A worker wraps its socket in a Stream, reads one request head, looks up what
 * to do under a mutex, and then answers or relays with that mutex released. Blocking waits also
 * watch a stop pipe or are woken by a socket shutdown, so stopping can join every thread. The
 * threads use the Impl objects, so they have to be joined before those are destroyed.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "support/test_ca.h"

namespace vorpa::test {
namespace {

// OpenSSL writes to the socket without MSG_NOSIGNAL, so a client that hangs up early would
// otherwise kill the whole test process. With the signal ignored the write just fails. The setting
// is process-wide, hence done once.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

std::string reason_phrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads the choice back into
// `port`. Tests running side by side thus need no agreed numbers. The caller owns the returned
// descriptor.
int listen_loopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Returns -1 on failure instead of throwing, because the proxy turns a failed connection into a
// 502 answer while LoopbackConnection turns it into an exception.
int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One accepted connection and whether it ends with a reset.
struct Connection {
    int fd = -1;
    // Set by the serving code and acted on by the worker when it closes the socket.
    bool reset_on_close = false;
};

// Accepts on 127.0.0.1 and serves every connection on its own thread until stopped.
class Listener {
public:
    using Serve = std::function<void(Connection&)>;

    // The socket already listens when the constructor returns, so the port is known and early
    // clients wait in the backlog until start() begins accepting.
    Listener() {
        ignore_sigpipe();
        fd_ = listen_loopback(port_);
        if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    }
    ~Listener() { stop(); }

    std::uint16_t port() const { return port_; }

    void start(Serve serve) {
        // Stored before the thread exists, since the first connection may call it at once.
        serve_ = std::move(serve);
        accept_thread_ = std::thread([this] { accept_loop(); });
    }

    // The order matters. The accept thread is joined first, so active_ and workers_ can no longer
    // grow; then the open sockets are shut down, which wakes workers blocked in a read or write;
    // then the workers are joined. That last join runs without the mutex, because each worker
    // takes it on its way out and would otherwise deadlock. A repeated call returns at once.
    void stop() {
        if (stopped_.exchange(true)) return;
        char byte = 1;
        // Nobody reads this byte, so the pipe stays readable and wakes every poll on it, present
        // or later.
        ssize_t written = ::write(stop_pipe_[1], &byte, 1);
        (void)written;
        if (accept_thread_.joinable()) accept_thread_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : active_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& worker : workers_) worker.join();
        ::close(fd_);
        ::close(stop_pipe_[0]);
        ::close(stop_pipe_[1]);
    }

    bool stopping() const { return stopped_.load(); }

    // Holds the connection, discarding whatever the peer sends, until the peer closes it or
    // the server stops.
    void wait_for_peer_or_stop(int fd) {
        char discard[4096];
        while (true) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            // Zero means the peer closed and a negative value means an error such as a reset; both
            // end the wait.
            if (::recv(fd, discard, sizeof discard, 0) <= 0) return;
        }
    }
    // Waits until the peer has acknowledged everything sent: a reset discards what is still
    // in the send queue, and the test wants the data to arrive before the reset.
    void wait_until_delivered(int fd) {
        // At most 500 rounds of 10 ms, about five seconds, so a peer that stops acknowledging
        // cannot hold the worker for good. SIOCOUTQ reports the bytes not yet acknowledged.
        for (int i = 0; i < 500; ++i) {
            int queued = 0;
            if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued == 0) return;
            if (!sleep_unless_stopped(std::chrono::milliseconds(10))) return;
        }
    }
    // Sleeps, cut short when the server stops; false when it stopped.
    bool sleep_unless_stopped(std::chrono::milliseconds duration) {
        pollfd fds[1] = {{stop_pipe_[0], POLLIN, 0}};
        // poll returns 0 only when the full time passed with nothing in the stop pipe.
        return ::poll(fds, 1, static_cast<int>(duration.count())) == 0;
    }
    int stop_fd() const { return stop_pipe_[0]; }

private:
    void accept_loop() {
        while (true) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Checked before accepting, so connections still in the backlog are not taken once the
            // server stops.
            if (fds[1].revents) return;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Held until the worker is stored, so the socket is in active_ before its worker can
            // try to remove it. Finished threads stay in workers_ until stop() joins them.
            std::lock_guard lock(mutex_);
            active_.push_back(client);
            workers_.emplace_back([this, client] {
                Connection connection{client, false};
                serve_(connection);
                // Removal from active_ and the close happen under one lock. If the descriptor were
                // closed while still listed, its number could be reused and stop() would shut down
                // an unrelated socket.
                std::lock_guard inner(mutex_);
                active_.erase(std::find(active_.begin(), active_.end(), client));
                if (connection.reset_on_close) {
                    // Lingering switched on with a time of zero makes close() send a reset instead
                    // of an orderly end.
                    linger hard{1, 0};
                    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                }
                ::close(client);
            });
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<bool> stopped_{false};
    Serve serve_;
    std::thread accept_thread_;
    std::mutex mutex_;
    std::vector<int> active_;
    std::vector<std::thread> workers_;
};

// Reads and writes one connection, through TLS or not.
class Stream {
public:
    Stream(int fd, SSL_CTX* tls) : fd_(fd) {
        if (tls) {
            ssl_ = SSL_new(tls);
            SSL_set_fd(ssl_, fd);
        }
    }
    ~Stream() {
        if (ssl_) SSL_free(ssl_);
    }
    // A plain connection has nothing to negotiate and succeeds immediately.
    bool handshake() { return !ssl_ || SSL_accept(ssl_) == 1; }
    long read(char* buffer, std::size_t size) {
        if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
        return ::recv(fd_, buffer, size, 0);
    }
    bool write(std::string_view data) {
        while (!data.empty()) {
            // SSL_write takes its length as an int, so a piece is capped at 1 MiB. Either call may
            // take less than it was offered, and the loop sends the rest.
            long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)))
                          : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Ends only the sending direction, after the TLS closing alert if there is one. The peer sees
    // the end of the data, while reading from it remains possible.
    void close_notify() {
        if (ssl_) SSL_shutdown(ssl_);
        ::shutdown(fd_, SHUT_WR);
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
};

// Returns the head without its closing blank line, or nothing if the peer ends first or the head
// grows too long. Bytes that arrived after the blank line are dropped, so a request body is not
// available to handlers. The size is tested before each read: a head of 65536 bytes still gets one
// more read and may reach 69632.
std::optional<std::string> read_head(Stream& stream) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > 64 * 1024) return std::nullopt;
        long n = stream.read(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    return head.substr(0, head.find("\r\n\r\n"));
}

// The target is what lies between the first and the last space. For "GET /a?b=1 HTTP/1.1" these
// are at 3 and 10, giving six characters from position 4, "/a?b=1". The query stays part of the
// target.
ReceivedRequest parse_request(const std::string& head) {
    ReceivedRequest request;
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
    request.method = first.substr(0, sp1);
    if (sp1 != std::string::npos && sp2 > sp1) request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    // A server takes a target in absolute form too ("https://host:port/path"), as some clients
    // send it even inside a proxy's tunnel (Wine's WinHTTP does): it is routed by its path.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (request.target.rfind(scheme, 0) != 0) continue;
        std::size_t path = request.target.find('/', scheme.size());
        request.target = path == std::string::npos ? "/" : request.target.substr(path);
        break;
    }
    std::size_t at = line_end == std::string::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        // The last header has no line ending, because read_head cut it off; it runs to the end,
        // and the step of two past it ends the loop.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(at, end - at);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        at = end + 2;
    }
    return request;
}

}  // namespace

std::string loopback_host() { return "127.0.0.1"; }

std::uint16_t unused_loopback_port() {
    // The port stays bound, without listening and without SO_REUSEADDR, for the rest of the
    // process: a connection to it is refused, and no server of a test running beside this one
    // can be given it (a port that was closed again could be, and a refused connection would
    // then meet that server's handshake instead).
    static std::mutex lock;
    static std::vector<int> held;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::lock_guard guard(lock);
    held.push_back(fd);
    return ntohs(addr.sin_port);
}

// If this throws, the destructor does not run, so the destructor can count on an open descriptor.
LoopbackConnection::LoopbackConnection(std::uint16_t port) : fd_(connect_loopback(port)) {
    if (fd_ < 0) throw std::runtime_error(fmt::format("cannot connect to 127.0.0.1:{}", port));
}

LoopbackConnection::~LoopbackConnection() { ::close(fd_); }

// Repeats until all bytes are handed to the kernel. MSG_NOSIGNAL turns a closed peer into a false
// result instead of a signal.
bool LoopbackConnection::send(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Blocks until `size` bytes have come, and returns fewer if the peer closes or an error occurs. It
// doesn't ask for more than is missing: for 5000 bytes, a full first read of 4096 leaves a request
// for 904, and later bytes stay in the socket.
std::string LoopbackConnection::read(std::size_t size) {
    std::string received;
    char buffer[4096];
    while (received.size() < size) {
        ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, size - received.size()), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// npos is the largest size there is, so in practice only the peer's close or an error ends the
// read.
std::string LoopbackConnection::read_to_end() { return read(std::string::npos); }

// The mutex guards routes and requests, which the test thread and the workers share. tls is set
// before the listener starts and only read by the workers after that.
struct TestServer::Impl {
    Listener listener;
    SSL_CTX* tls = nullptr;
    mutable std::mutex mutex;
    // Per target either a fixed response, served without copying its body, or a handler.
    struct Route {
        // Shared, so copying a Route under the lock copies a pointer, and a response being sent
        // survives its route being replaced.
        std::shared_ptr<const ScriptedResponse> fixed;
        Handler handler;
    };
    std::map<std::string, Route> routes;
    std::vector<ReceivedRequest> requests;

    // Workers create their TLS sessions from tls, so they must be gone before it is freed. This
    // also runs when TestServer's constructor throws before starting the listener; then there are
    // no threads to join.
    ~Impl() {
        listener.stop();
        if (tls) SSL_CTX_free(tls);
    }

    // Handles one request per connection. Silent mode comes before any handshake, so the client
    // connects but gets no byte back.
    void serve(Connection& connection, Mode mode) {
        if (mode == Mode::Silent) {
            listener.wait_for_peer_or_stop(connection.fd);
            return;
        }
        Stream stream(connection.fd, tls);
        if (!stream.handshake()) return;
        auto head = read_head(stream);
        if (!head) return;
        ReceivedRequest request = parse_request(*head);
        // The route is copied out and the lock released before answering. A handler may therefore
        // call on() or requests() without deadlock, and a slow response doesn't hold up other
        // connections. The request is recorded first, so a test that has received its answer will
        // find it in requests().
        Route route;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            auto it = routes.find(request.target);
            if (it != routes.end()) route = it->second;
        }
        if (route.fixed) {
            respond(connection, stream, *route.fixed);
        } else {
            respond(connection, stream,
                    route.handler ? route.handler(request) : ScriptedResponse::with_status(404, "not found"));
        }
    }

    // Plays the script in order: no answer at all, a bare reset, a delay, the head, then the body
    // up to the point where a stall or reset is due. An early return leaves the closing of the
    // socket to the worker.
    void respond(Connection& connection, Stream& stream, const ScriptedResponse& r) {
        if (r.never_respond) {
            listener.wait_for_peer_or_stop(connection.fd);
            return;
        }
        if (r.reset_instead_of_response) {
            connection.reset_on_close = true;
            return;
        }
        if (r.delay_before_head.count() > 0 && !listener.sleep_unless_stopped(r.delay_before_head)) return;
        std::uint64_t size = r.generated_body_size ? *r.generated_body_size : r.body.size();
        std::string head = fmt::format("HTTP/1.1 {} {}\r\n", r.status, reason_phrase(r.status));
        for (const auto& [name, value] : r.headers) head += fmt::format("{}: {}\r\n", name, value);
        // A declared length takes precedence over the real size, so a test can announce more or
        // less than is sent. When the framing is neither Sized nor Chunked, no length is announced
        // and the close marks the end of the body.
        if (r.framing == ScriptedResponse::Framing::Sized)
            head += fmt::format("Content-Length: {}\r\n", r.declared_length ? *r.declared_length : size);
        if (r.framing == ScriptedResponse::Framing::Chunked) head += "Transfer-Encoding: chunked\r\n";
        head += "Connection: close\r\n\r\n";
        if (!stream.write(head)) return;

        std::uint64_t limit = size;
        // A stall or reset point beyond the body is ignored: with a body of 100 bytes and a stall
        // after 200, the whole response goes out normally.
        bool stall = r.stall_after_bytes && *r.stall_after_bytes <= size;
        bool reset = r.reset_after_bytes && *r.reset_after_bytes <= size;
        if (stall) limit = *r.stall_after_bytes;
        // With both set, the earlier point wins: a stall after 50 and a reset after 30 stop the
        // body at 30. The points count body bytes, without chunk framing.
        if (reset) limit = std::min(limit, *r.reset_after_bytes);
        for (std::uint64_t sent = 0; sent < limit;) {
            if (listener.stopping()) return;
            // Sends pieces of at most write_size, for example 4, 4 and 2 bytes for a limit of 10
            // and a write_size of 4.
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r.write_size, limit - sent));
            // A generated body is produced from its offset piece by piece, so a very large one
            // never has to sit in memory.
            std::string piece = r.generated_body_size ? generated_body_bytes(sent, n) : r.body.substr(sent, n);
            // The chunk size is written in hexadecimal: 26 bytes are announced as "1a".
            if (r.framing == ScriptedResponse::Framing::Chunked) piece = fmt::format("{:x}\r\n{}\r\n", n, piece);
            if (!stream.write(piece)) return;
            sent += n;
        }
        // When the two points are equal, the reset is chosen over the stall.
        if (reset && (!stall || *r.reset_after_bytes <= *r.stall_after_bytes)) {
            listener.wait_until_delivered(connection.fd);
            connection.reset_on_close = true;
            return;
        }
        if (stall) {
            listener.wait_for_peer_or_stop(connection.fd);
            return;
        }
        // The closing empty chunk goes out only after a complete body, so a client can tell a
        // stalled or reset chunked response from a finished one.
        if (r.framing == ScriptedResponse::Framing::Chunked && !stream.write("0\r\n\r\n")) return;
        stream.close_notify();
        // Let the client read to the end before the socket goes.
        char drain[256];
        // Closing a socket with unread input makes the kernel send a reset, which could cost the
        // client the tail of the response. Reading until the peer closes avoids that.
        while (stream.read(drain, sizeof drain) > 0) {
        }
    }
};

// The listener starts last, since a connection may be served at once and needs the TLS context in
// place. The callback captures this, so the workers depend on the server object itself as well as
// on impl_.
TestServer::TestServer(Mode mode, const TestCa* ca) : mode_(mode), impl_(std::make_unique<Impl>()) {
    port_ = impl_->listener.port();
    if (mode == Mode::Https) {
        if (!ca) throw std::runtime_error("an HTTPS test server needs a CA");
        impl_->tls = SSL_CTX_new(TLS_server_method());
        if (!impl_->tls ||
            SSL_CTX_use_certificate_chain_file(impl_->tls, ca->server_cert_file().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(impl_->tls, ca->server_key_file().c_str(), SSL_FILETYPE_PEM) != 1)
            throw std::runtime_error("test server TLS set-up");
    }
    impl_->listener.start([this](Connection& c) {
        // Counted before any handshake or request, so silent connections and failed handshakes are
        // included.
        ++connections_;
        impl_->serve(c, mode_);
    });
}

std::unique_ptr<TestServer> TestServer::https(const TestCa& ca) { return std::make_unique<TestServer>(Mode::Https, &ca); }
std::unique_ptr<TestServer> TestServer::plain_http() { return std::make_unique<TestServer>(Mode::PlainHttp); }
std::unique_ptr<TestServer> TestServer::silent() { return std::make_unique<TestServer>(Mode::Silent); }

// The connection threads serve through impl_: they are stopped and joined while it still
// stands (reset() clears the pointer before the object it held is destroyed).
TestServer::~TestServer() {
    impl_->listener.stop();
    impl_.reset();
}

std::string TestServer::origin() const {
    // Silent mode also gets "https", so a client using this origin opens a TLS handshake that is
    // not answered.
    return fmt::format("{}://127.0.0.1:{}", mode_ == Mode::PlainHttp ? "http" : "https", port_);
}

std::string TestServer::url(std::string_view path_and_query) const { return origin() + std::string(path_and_query); }

// The path is compared with the whole request target, so a query must be included for it to match.
// Setting the same path again replaces the earlier route, whichever kind it was.
void TestServer::on(const std::string& path, ScriptedResponse response) {
    auto fixed = std::make_shared<const ScriptedResponse>(std::move(response));
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = {std::move(fixed), {}};
}

void TestServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = {{}, std::move(handler)};
}

// Each request takes the next response and the last one repeats: with three responses the indexes
// run 0, 1, 2, 2 and so on. The counter is atomic because requests may arrive on several threads
// at once, and it is shared because the handler is copied for each request.
void TestServer::on_in_turn(const std::string& path, std::vector<ScriptedResponse> responses) {
    if (responses.empty()) throw std::invalid_argument("on_in_turn needs a response");
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    auto list = std::make_shared<const std::vector<ScriptedResponse>>(std::move(responses));
    on(path, [next, list](const ReceivedRequest&) {
        std::size_t index = next->fetch_add(1);
        return (*list)[std::min(index, list->size() - 1)];
    });
}

std::size_t TestServer::connection_count() const { return connections_.load(); }

// Returns a copy taken under the lock, so the test can inspect it while workers go on recording.
std::vector<ReceivedRequest> TestServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t TestServer::request_count(std::string_view target) const {
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                                  [&](const ReceivedRequest& r) { return r.target == target; }));
}

// The mutex guards the target map, the refusal and the list of received targets, all of which the
// test may change or read while connections are being served.
struct TestConnectProxy::Impl {
    Listener listener;
    mutable std::mutex mutex;
    std::map<std::string, std::uint16_t> targets;
    std::optional<int> refusal;
    std::vector<std::string> received;

    ~Impl() { listener.stop(); }

    // Reads the request in plain text, whatever the tunnel carries later. Each parsed target is
    // recorded before the decision, so refused and unreachable ones are listed too.
    void serve(Connection& connection) {
        Stream client(connection.fd, nullptr);
        auto head = read_head(client);
        if (!head) return;
        ReceivedRequest request = parse_request(*head);
        std::optional<std::uint16_t> port;
        std::optional<int> refuse;
        {
            std::lock_guard lock(mutex);
            received.push_back(request.target);
            refuse = refusal;
            if (auto it = targets.find(request.target); it != targets.end()) port = it->second;
        }
        if (refuse || request.method != "CONNECT") {
            // A configured refusal applies to any method; without one, a method other than CONNECT
            // gets 405.
            client.write(fmt::format("HTTP/1.1 {} Refused\r\nContent-Length: 0\r\n\r\n", refuse.value_or(405)));
            return;
        }
        if (!port) {
            // Only loopback targets are ever reached.
            std::size_t colon = request.target.rfind(':');
            std::string host = request.target.substr(0, colon);
            if (colon != std::string::npos && (host == "127.0.0.1" || host == "localhost"))
                port = static_cast<std::uint16_t>(std::stoi(request.target.substr(colon + 1)));
        }
        int upstream = port ? connect_loopback(*port) : -1;
        // Covers both a target without a port and a refused local connection; the client gets 502
        // in either case.
        if (upstream < 0) {
            client.write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Relaying starts only after the 200 has been written, so tunnel bytes cannot come before
        // it. The upstream socket is closed here, the client's by the worker.
        if (client.write("HTTP/1.1 200 Connection established\r\n\r\n")) relay(connection.fd, upstream);
        ::close(upstream);
    }

    // Copies raw bytes both ways until one side closes or fails, or the proxy stops. The end of
    // one direction ends the whole tunnel.
    void relay(int a, int b) {
        char buffer[64 * 1024];
        while (true) {
            pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {listener.stop_fd(), POLLIN, 0}};
            if (::poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[2].revents) return;
            for (int i = 0; i < 2; ++i) {
                // A hang-up or error also sets revents; the receive that follows then reports it
                // and ends the relay.
                if (!fds[i].revents) continue;
                ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0) return;
                int other = i == 0 ? b : a;
                for (ssize_t sent = 0; sent < n;) {
                    // A send may take only part of the buffer, so the rest is offered again before
                    // anything more is read.
                    ssize_t w = ::send(other, buffer + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
                    if (w <= 0) return;
                    sent += w;
                }
            }
        }
    }
};

TestConnectProxy::TestConnectProxy() : impl_(std::make_unique<Impl>()) {
    port_ = impl_->listener.port();
    impl_->listener.start([this](Connection& c) { impl_->serve(c); });
}

// The workers reach the proxy's state through impl_, so they are joined before the pointer is
// cleared.
TestConnectProxy::~TestConnectProxy() {
    impl_->listener.stop();
    impl_.reset();
}

std::string TestConnectProxy::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

// The authority must equal the CONNECT target exactly, port included, such as "example.test:443".
void TestConnectProxy::map_target(const std::string& authority, std::uint16_t real_port) {
    std::lock_guard lock(impl_->mutex);
    impl_->targets[authority] = real_port;
}

// Takes effect for requests looked up after this call and stays on for the proxy's lifetime.
void TestConnectProxy::refuse_with(int status) {
    std::lock_guard lock(impl_->mutex);
    impl_->refusal = status;
}

std::vector<std::string> TestConnectProxy::connect_targets() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

}  // namespace vorpa::test
