#pragma once
// Loopback servers for network tests: a scripted HTTPS (or plain HTTP) server, a listener that
// accepts connections and never speaks, and a CONNECT proxy. Everything listens on 127.0.0.1
// at an ephemeral port and stops when destroyed.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vorpa::test {

class TestCa;

struct ScriptedResponse {
    enum class Framing {
        Sized,       // Content-Length (the true length unless declared_length says otherwise)
        Chunked,     // Transfer-Encoding: chunked, one chunk per write
        UntilClose,  // no length; the body ends when the connection closes
    };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A large deterministic body of this size instead of `body` (see generated_body_sha256).
    std::optional<std::uint64_t> generated_body_size;
    Framing framing = Framing::Sized;
    std::optional<std::uint64_t> declared_length;     // a Content-Length that may lie
    std::optional<std::uint64_t> stall_after_bytes;   // send this much body, then go silent
    std::optional<std::uint64_t> reset_after_bytes;   // send this much body, then reset the connection
    bool never_respond = false;                       // read the request and go silent
    bool reset_instead_of_response = false;           // read the request and reset the connection
    std::chrono::milliseconds delay_before_head{0};
    std::size_t write_size = 16 * 1024;

    static ScriptedResponse ok(std::string body);
    static ScriptedResponse with_status(int status, std::string body = {});
    static ScriptedResponse redirect(int status, std::string location);
};

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    // The value of the first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

// The SHA-256 (lower-case hex) of a generated body of that size.
std::string generated_body_sha256(std::uint64_t size);
// Bytes [offset, offset + size) of a generated body.
std::string generated_body_bytes(std::uint64_t offset, std::size_t size);

// The name under which the client reaches the servers: "127.0.0.1" here, "localhost" in the
// Windows build (whose servers run on the host of the Wine prefix).
std::string loopback_host();

// A port on 127.0.0.1 where nothing listens, held for the rest of the process so that no other
// server is given it.
std::uint16_t unused_loopback_port();

// A plain TCP connection to 127.0.0.1, for tests that hold a connection open at a server or
// speak raw HTTP to it.
class LoopbackConnection {
public:
    // Throws std::runtime_error when nothing accepts on that port.
    explicit LoopbackConnection(std::uint16_t port);
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    bool send(std::string_view data);
    // The next size bytes, or fewer when the peer closes or resets the connection first.
    std::string read(std::size_t size);
    // Everything received until the peer closes or resets the connection.
    std::string read_to_end();

private:
    int fd_ = -1;
};

class TestServer {
public:
    enum class Mode {
        Https,      // TLS with the CA's server certificate
        PlainHttp,  // plain HTTP
        Silent,     // accepts connections and never reads or writes (a TLS handshake hangs)
    };
    using Handler = std::function<ScriptedResponse(const ReceivedRequest&)>;

    explicit TestServer(Mode mode, const TestCa* ca = nullptr);
    static std::unique_ptr<TestServer> https(const TestCa& ca);
    static std::unique_ptr<TestServer> plain_http();
    static std::unique_ptr<TestServer> silent();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://HOST:PORT" (or http://), HOST being loopback_host().
    std::string origin() const;
    std::string url(std::string_view path_and_query) const;

    // Every request whose target equals path (query included) gets this response; unknown
    // targets get 404.
    void on(const std::string& path, ScriptedResponse response);
    void on(const std::string& path, Handler handler);
    // The requests for path get these responses in turn; the last one stays once reached.
    void on_in_turn(const std::string& path, std::vector<ScriptedResponse> responses);

    std::vector<ReceivedRequest> requests() const;
    std::size_t request_count(std::string_view target) const;
    std::size_t connection_count() const;

    struct Impl;

private:
    Mode mode_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> connections_{0};
    std::unique_ptr<Impl> impl_;
};

class TestConnectProxy {
public:
    TestConnectProxy();
    ~TestConnectProxy();
    TestConnectProxy(const TestConnectProxy&) = delete;
    TestConnectProxy& operator=(const TestConnectProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string url() const;
    // CONNECT to this authority ("HOST:1234") reaches 127.0.0.1:real_port instead.
    void map_target(const std::string& authority, std::uint16_t real_port);
    // Answer every CONNECT with this status instead of opening the tunnel.
    void refuse_with(int status);
    // The authorities of the CONNECT requests received, in order.
    std::vector<std::string> connect_targets() const;

    struct Impl;

private:
    std::uint16_t port_ = 0;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vorpa::test
