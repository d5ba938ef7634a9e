// The loopback servers of support/test_server.h in the Windows build: they run in the test server
// host, a Linux program started next to the test program (cmake/with-test-server-host.sh), and
// this file drives them over its control connection. The CA's PEM files are made there and
// written here, into the directory the test gives.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include <fmt/format.h>

#include "core/path_text.h"
#include "support/remote_protocol.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_server.h"

namespace vorpa::test {
namespace {

using nlohmann::json;

// The single control connection of the test program, which the servers, the proxies and the CA
// below share. Requests carry no number to match answers by, so the order on the wire is what
// pairs them: the lock is held from sending a request until its answer has been read.
class HostConnection {
public:
    // Made at the first use; the language makes that initialisation happen once even when threads
    // race for it.
    static HostConnection& instance() {
        static HostConnection connection;
        return connection;
    }

    // Sends one line and waits for one line back. It blocks without a time limit, and other
    // threads' calls queue behind it. A failure that the host reports arrives as an exception with
    // the host's text.
    json call(json request) {
        std::lock_guard lock(mutex_);
        connect();
        std::string line = request.dump() + "\n";
        // send may take only part of the line, so the loop goes on from what was accepted.
        for (std::size_t sent = 0; sent < line.size();) {
            int n = ::send(socket_, line.data() + sent, static_cast<int>(line.size() - sent), 0);
            if (n <= 0) throw std::runtime_error("test server host: the control connection broke");
            sent += static_cast<std::size_t>(n);
        }
        std::size_t newline;
        // A recv can end in the middle of a line or bring several pieces of it, so bytes collect
        // in buffer_ until a newline is there. The JSON text itself holds no raw newline, since
        // dump() escapes those within strings.
        while ((newline = buffer_.find('\n')) == std::string::npos) {
            char chunk[65536];
            int n = ::recv(socket_, chunk, sizeof chunk, 0);
            if (n <= 0) throw std::runtime_error("test server host: the control connection broke");
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        json answer = json::parse(buffer_.substr(0, newline));
        // Taken out before the error check, so that a request the host refused leaves the buffer
        // ready for the next answer.
        buffer_.erase(0, newline + 1);
        if (answer.contains("error"))
            throw std::runtime_error("test server host: " + answer.at("error").get<std::string>());
        return answer;
    }

private:
    // Does nothing once connected. Called with mutex_ held, which protects socket_ too. socket_ is
    // set only after everything has succeeded, so after a failure the next call tries again.
    void connect() {
        if (socket_ != INVALID_SOCKET) return;
        const char* port = std::getenv(remote::kPortVariable);
        if (!port || !*port)
            throw std::runtime_error(fmt::format("{} is not set: run the test through cmake/with-test-server-host.sh",
                                                 remote::kPortVariable));
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
        SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Address and port go in network byte order: port 8080 (0x1F90) is stored as the bytes 1F
        // 90.
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
        if (s == INVALID_SOCKET || ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            if (s != INVALID_SOCKET) closesocket(s);
            throw std::runtime_error("test server host: cannot connect to its control port");
        }
        socket_ = s;
    }

    std::mutex mutex_;
    SOCKET socket_ = INVALID_SOCKET;
    std::string buffer_;
};

json call(json request) { return HostConnection::instance().call(std::move(request)); }

}  // namespace

std::string loopback_host() { return "localhost"; }

std::uint16_t unused_loopback_port() { return call({{"op", "unused_port"}}).at("port").get<std::uint16_t>(); }

// The name keeps several CAs apart in one directory: "good" gives good-ca.pem,
// good-server-cert.pem and good-server-key.pem, and a second CA of that name would overwrite them.
// The host answers before the first file is written, so a refused request leaves none behind.
TestCa::TestCa(const std::filesystem::path& dir, const std::string& name, const std::string& server_names)
    : ca_file_(dir / path_from_utf8(name + "-ca.pem")),
      server_cert_file_(dir / path_from_utf8(name + "-server-cert.pem")),
      server_key_file_(dir / path_from_utf8(name + "-server-key.pem")) {
    json made = call({{"op", "ca"}, {"server_names", server_names}});
    write_file(ca_file_, remote::from_hex(made.at("ca").get<std::string>()));
    write_file(server_cert_file_, remote::from_hex(made.at("cert").get<std::string>()));
    write_file(server_key_file_, remote::from_hex(made.at("key").get<std::string>()));
}

// The id by which the host knows this server; the later requests about it carry it.
struct TestServer::Impl {
    int id = 0;
};

// Returns once the host has answered with the server's id and port, so origin() is usable at once.
// `ca` matters for Https alone, and its absence there throws before the host is asked.
TestServer::TestServer(Mode mode, const TestCa* ca) : mode_(mode), impl_(std::make_unique<Impl>()) {
    json request{{"op", "server"}};
    switch (mode) {
        case Mode::Https:
            if (!ca) throw std::runtime_error("an HTTPS test server needs a CA");
            request["mode"] = "https";
            // The certificate is read back from its file, which must therefore still exist when
            // the server is made.
            request["ca"] = remote::to_hex(read_file(ca->ca_file()));
            break;
        case Mode::PlainHttp:
            request["mode"] = "plain";
            break;
        case Mode::Silent:
            request["mode"] = "silent";
            break;
    }
    json made = call(request);
    impl_->id = made.at("id").get<int>();
    port_ = made.at("port").get<std::uint16_t>();
}

std::unique_ptr<TestServer> TestServer::https(const TestCa& ca) { return std::make_unique<TestServer>(Mode::Https, &ca); }
std::unique_ptr<TestServer> TestServer::plain_http() { return std::make_unique<TestServer>(Mode::PlainHttp); }
std::unique_ptr<TestServer> TestServer::silent() { return std::make_unique<TestServer>(Mode::Silent); }

// call() throws when the connection is broken, and an exception that leaves a destructor ends the
// program, so it stops here.
TestServer::~TestServer() {
    try {
        call({{"op", "drop_server"}, {"id", impl_->id}});
    } catch (const std::exception&) {
        // The host goes with the test program anyway.
    }
}

std::string TestServer::origin() const {
    return fmt::format("{}://{}:{}", mode_ == Mode::PlainHttp ? "http" : "https", loopback_host(), port_);
}

// Nothing is put between the two parts, so the path brings its own leading slash.
std::string TestServer::url(std::string_view path_and_query) const { return origin() + std::string(path_and_query); }

void TestServer::on(const std::string& path, ScriptedResponse response) {
    call({{"op", "on"}, {"id", impl_->id}, {"path", path}, {"response", remote::to_json(response)}});
}

void TestServer::on(const std::string&, Handler) {
    // A handler runs in the test program; the server that would call it runs in the host.
    throw std::logic_error("a handler cannot serve the Windows build's remote test server: use on_in_turn");
}

// The array keeps the order of the vector.
void TestServer::on_in_turn(const std::string& path, std::vector<ScriptedResponse> responses) {
    json list = json::array();
    for (const ScriptedResponse& r : responses) list.push_back(remote::to_json(r));
    call({{"op", "on_in_turn"}, {"id", impl_->id}, {"path", path}, {"responses", list}});
}

std::size_t TestServer::connection_count() const {
    return call({{"op", "connections"}, {"id", impl_->id}}).at("connections").get<std::size_t>();
}

// Asks the host afresh each time; the result is a copy that later requests do not change.
std::vector<ReceivedRequest> TestServer::requests() const {
    std::vector<ReceivedRequest> out;
    const json answer = call({{"op", "requests"}, {"id", impl_->id}});
    for (const auto& r : answer.at("requests"))
        out.push_back(remote::request_from_json(r));
    return out;
}

// Counts exact matches of the whole target, query included: "/a?x=1" does not count for "/a". Each
// call fetches the full list of requests.
std::size_t TestServer::request_count(std::string_view target) const {
    std::size_t count = 0;
    for (const ReceivedRequest& r : requests()) count += r.target == target;
    return count;
}

struct TestConnectProxy::Impl {
    int id = 0;
};

// As with a server, the host chooses the port and gives the id that the later calls send.
TestConnectProxy::TestConnectProxy() : impl_(std::make_unique<Impl>()) {
    json made = call({{"op", "proxy"}});
    impl_->id = made.at("id").get<int>();
    port_ = made.at("port").get<std::uint16_t>();
}

// Swallows a failed call for the same reason as ~TestServer.
TestConnectProxy::~TestConnectProxy() {
    try {
        call({{"op", "drop_proxy"}, {"id", impl_->id}});
    } catch (const std::exception&) {
    }
}

// By its address: Wine's WinHTTP opens no tunnel when the proxy and the target share a host name.
std::string TestConnectProxy::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void TestConnectProxy::map_target(const std::string& authority, std::uint16_t real_port) {
    call({{"op", "map_target"}, {"id", impl_->id}, {"authority", authority}, {"real_port", real_port}});
}

void TestConnectProxy::refuse_with(int status) { call({{"op", "refuse_with"}, {"id", impl_->id}, {"status", status}}); }

// The host's list at the time of the call, in the order the host gives it.
std::vector<std::string> TestConnectProxy::connect_targets() const {
    return call({{"op", "connect_targets"}, {"id", impl_->id}}).at("targets").get<std::vector<std::string>>();
}

}  // namespace vorpa::test
