// The test server host: runs the scripted loopback servers, CAs and CONNECT proxies of
// support/test_server.h on behalf of a Windows test program under Wine, which drives them over
// a loopback control connection (support/remote_protocol.h).
//
//   vorpa_test_server_host PORT_FILE
// listens on 127.0.0.1 at an ephemeral port, writes that port into PORT_FILE, and serves one
// control connection after another until it is ended by a signal. Each connection has its own
// objects; they go when it closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "support/remote_protocol.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_server.h"

namespace vorpa::test::remote {
namespace {

using nlohmann::json;

// Keeps what one control connection has made and finds it again for later requests: servers and
// proxies by number, CAs by the bytes of their certificate.
class Session {
public:
    // Runs the one operation that "op" names. Operations without a result return an empty object,
    // so the client still gets an answer line. A missing field or an unknown id throws out of
    // here, and serve() turns that into an "error" answer.
    json handle(const json& request) {
        const std::string op = request.at("op").get<std::string>();
        if (op == "ca") return make_ca(request);
        if (op == "server") return make_server(request);
        if (op == "on") {
            server(request).on(request.at("path").get<std::string>(), response_from_json(request.at("response")));
            return json::object();
        }
        if (op == "on_in_turn") {
            std::vector<ScriptedResponse> responses;
            // The whole list is converted before the server is touched, so a malformed response
            // leaves its script as it was.
            for (const auto& r : request.at("responses")) responses.push_back(response_from_json(r));
            server(request).on_in_turn(request.at("path").get<std::string>(), std::move(responses));
            return json::object();
        }
        if (op == "requests") {
            json list = json::array();
            for (const auto& r : server(request).requests()) list.push_back(to_json(r));
            return {{"requests", list}};
        }
        if (op == "connections") return {{"connections", server(request).connection_count()}};
        if (op == "drop_server") {
            // Erasing destroys the server. An id that is not in the map is ignored here, while the
            // operations that go through server() throw for it.
            servers_.erase(request.at("id").get<int>());
            return json::object();
        }
        if (op == "unused_port") return {{"port", unused_loopback_port()}};
        if (op == "proxy") {
            int id = next_id_++;
            auto proxy = std::make_unique<TestConnectProxy>();
            // The port is read before the move below, which leaves proxy empty.
            json answer{{"id", id}, {"port", proxy->port()}};
            proxies_[id] = std::move(proxy);
            return answer;
        }
        if (op == "map_target") {
            proxy(request).map_target(request.at("authority").get<std::string>(),
                                      request.at("real_port").get<std::uint16_t>());
            return json::object();
        }
        if (op == "refuse_with") {
            proxy(request).refuse_with(request.at("status").get<int>());
            return json::object();
        }
        if (op == "connect_targets") return {{"targets", proxy(request).connect_targets()}};
        if (op == "drop_proxy") {
            proxies_.erase(request.at("id").get<int>());
            return json::object();
        }
        throw std::runtime_error("unknown operation " + op);
    }

private:
    // Creates a CA in the session's directory and returns the contents of its files as hex text.
    // The client names the CA later by sending the same certificate hex back to make_server.
    json make_ca(const json& request) {
        auto ca = std::make_unique<TestCa>(dir_.path(), "ca" + std::to_string(next_id_++),
                                           request.at("server_names").get<std::string>());
        json answer{{"ca", to_hex(read_file(ca->ca_file()))},
                    {"cert", to_hex(read_file(ca->server_cert_file()))},
                    {"key", to_hex(read_file(ca->server_key_file()))}};
        // std::move is only a cast here; the assignment takes the pointer after the key has been
        // read through ca.
        cas_[read_file(ca->ca_file())] = std::move(ca);
        return answer;
    }

    // Starts a server and returns its id and port. Any mode other than "https" and "plain" gives a
    // silent server.
    json make_server(const json& request) {
        const std::string mode = request.at("mode").get<std::string>();
        std::unique_ptr<TestServer> server;
        if (mode == "https") {
            auto ca = cas_.find(from_hex(request.at("ca").get<std::string>()));
            // Only a CA made earlier on this same connection can be found.
            if (ca == cas_.end()) throw std::runtime_error("unknown CA");
            server = TestServer::https(*ca->second);
        } else if (mode == "plain") {
            server = TestServer::plain_http();
        } else {
            server = TestServer::silent();
        }
        int id = next_id_++;
        json answer{{"id", id}, {"port", server->port()}};
        servers_[id] = std::move(server);
        return answer;
    }

    // at() throws for an id that was never given out or was already dropped, so a stale id becomes
    // an error answer.
    TestServer& server(const json& request) { return *servers_.at(request.at("id").get<int>()); }
    TestConnectProxy& proxy(const json& request) { return *proxies_.at(request.at("id").get<int>()); }

    // Proxies and servers go before the CAs whose files the servers read.
    TempDir dir_;
    // One counter numbers CAs, servers and proxies alike: after a first CA named "ca1", the next
    // server gets id 2. An id therefore never means both a server and a proxy.
    int next_id_ = 1;
    // Members are destroyed in reverse order of declaration, so these lines must keep their order,
    // with dir_ outliving them all.
    std::map<std::string, std::unique_ptr<TestCa>> cas_;
    std::map<int, std::unique_ptr<TestServer>> servers_;
    std::map<int, std::unique_ptr<TestConnectProxy>> proxies_;
};

// send() may take only part of the data, so the loop continues with the remainder. False means
// that the peer can no longer be reached.
bool send_line(int fd, const std::string& line) {
    std::string_view data = line;
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Answers requests in the order they arrive, one JSON text per line, until the peer closes or an
// error ends the connection. The caller keeps ownership of fd.
void serve(int fd) {
    Session session;
    std::string buffer;
    char chunk[65536];
    while (true) {
        std::size_t newline;
        // One recv() may bring part of a request or several. With two whole lines in buffer, the
        // second is answered without another recv().
        while ((newline = buffer.find('\n')) == std::string::npos) {
            ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string line = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        json answer;
        try {
            answer = session.handle(json::parse(line));
        } catch (const std::exception& e) {
            // Text that does not parse is answered the same way as a failed operation, and the
            // connection goes on.
            answer = {{"error", e.what()}};
        }
        // dump() without an indent writes no line breaks and escapes those inside strings, so the
        // added newline is the only one and marks the end.
        if (!send_line(fd, answer.dump() + "\n")) return;
    }
}

}  // namespace
}  // namespace vorpa::test::remote

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vorpa_test_server_host PORT_FILE\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system choose a free one; getsockname() then puts the
    // chosen port into addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 4) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("vorpa_test_server_host: listen");
        return 1;
    }
    {
        // Written whole, then renamed: the reader never sees a part of it.
        std::string temporary = std::string(argv[1]) + ".part";
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before the rename. The socket already listens by now, so a reader of the port can
        // connect at once.
        std::ofstream(temporary) << ntohs(addr.sin_port) << "\n";
        if (std::rename(temporary.c_str(), argv[1]) != 0) {
            std::perror("vorpa_test_server_host: port file");
            return 1;
        }
    }
    while (true) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A second client waits in the listen queue until this connection ends.
        vorpa::test::remote::serve(fd);
        ::close(fd);
    }
}
