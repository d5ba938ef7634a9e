// The demo release service: builds the release of the demo product (package and manifest),
// makes a local CA with a certificate for 127.0.0.1, and serves over HTTPS on loopback what the
// installer fetches: the manifest at the primary endpoint's and the static mirror's paths, the
// package, and the two agreement pages.
//
// Usage: vorpa_demo_release_server --product FILE --updater FILE --work-dir DIR [--host NAME]
//            [--port N] [--build N] [--corrupt-package] [--info-file FILE] [--exit-with-stdin]
// It prints "origin https://127.0.0.1:PORT" and "ca_file PATH" once it listens (and writes the
// same lines to the info file, for scripts), then logs every request on standard error.
//   --host NAME        the name of 127.0.0.1 in the origin: localhost for the Windows installer
//                      under Wine, whose WinHTTP refuses an address as the host
//   --corrupt-package  serve a package whose bytes differ from the manifest's SHA-256
//   --exit-with-stdin  stop when standard input reaches its end (the parent went away)
#include <httplib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "core/settings.h"
#include "core/path_text.h"
#include "demo_release.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    fs::path product;
    fs::path updater;
    fs::path work_dir;
    std::string host = "127.0.0.1";
    int port = 0;
    std::uint32_t build = 1;
    bool corrupt_package = false;
    std::optional<fs::path> info_file;
    bool exit_with_stdin = false;
};

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s --product FILE --updater FILE --work-dir DIR [--host 127.0.0.1|localhost]\n"
                 "          [--port N] [--build N] [--corrupt-package]\n"
                 "          [--info-file FILE] [--exit-with-stdin]\n",
                 program);
    return 2;
}

template <class T>
bool parse_number(const std::string& text, T& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--corrupt-package") {
            options.corrupt_package = true;
        } else if (arg == "--exit-with-stdin") {
            options.exit_with_stdin = true;
        } else if (arg == "--product" && (v = value())) {
            options.product = *v;
        } else if (arg == "--updater" && (v = value())) {
            options.updater = *v;
        } else if (arg == "--work-dir" && (v = value())) {
            options.work_dir = *v;
        } else if (arg == "--host" && (v = value())) {
            // Both are names of the loopback address the service listens on and its certificate holds.
            if (*v != "127.0.0.1" && *v != "localhost") return std::nullopt;
            options.host = *v;
        } else if (arg == "--info-file" && (v = value())) {
            options.info_file = fs::path(*v);
        } else if (arg == "--port" && (v = value())) {
            if (!parse_number(*v, options.port) || options.port < 0 || options.port > 65535) return std::nullopt;
        } else if (arg == "--build" && (v = value())) {
            if (!parse_number(*v, options.build) || options.build == 0) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (options.product.empty() || options.updater.empty() || options.work_dir.empty()) return std::nullopt;
    return options;
}

bool write_file(const fs::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_options(argc, argv);
    if (!options) return usage(argv[0]);
    std::error_code ec;
    fs::create_directories(options->work_dir, ec);
    const fs::path work_dir = fs::absolute(options->work_dir);

    std::optional<vorpa::test::TestCa> ca;
    try {
        // RSA keys: the Windows demo and its tests run under Wine, whose crypt32 now and then
        // refuses a valid ECDSA signature (the installer then reports a TLS failure).
        ca.emplace(work_dir, "vorpa-demo", "IP:127.0.0.1,DNS:localhost", vorpa::test::TestCa::Keys::Rsa);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot make the demo CA in %s: %s\n", work_dir.c_str(), e.what());
        return 1;
    }
    httplib::SSLServer server(ca->server_cert_file().c_str(), ca->server_key_file().c_str());
    if (!server.is_valid()) {
        std::fprintf(stderr, "cannot set up TLS with the demo certificate\n");
        return 1;
    }
    int port = options->port;
    if (port == 0) {
        port = server.bind_to_any_port("127.0.0.1");
        if (port < 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
            return 1;
        }
    } else if (!server.bind_to_port("127.0.0.1", port)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    const std::string origin = "https://" + options->host + ":" + std::to_string(port);

    auto release = vorpa::demo::build_demo_release(options->product, options->updater, options->build, origin);
    if (!release) {
        std::fprintf(stderr, "cannot build the demo release: %s\n", release.error().c_str());
        return 1;
    }
    const std::string package =
        options->corrupt_package ? vorpa::demo::corrupted_copy(release->package) : release->package;
    // Kept beside the CA for a look at what is served.
    if (!write_file(work_dir / "vorpa-install-windows-x64.json", release->manifest) ||
        !write_file(work_dir / "vorpa-windows-x64.zip", package)) {
        std::fprintf(stderr, "cannot write the release into %s\n", work_dir.c_str());
        return 1;
    }

    auto manifest_handler = [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(release->manifest, "application/json");
    };
    server.Get(std::string(vorpa::kPrimaryManifestPath), manifest_handler);
    server.Get(std::string(vorpa::kMirrorManifestPath), manifest_handler);
    server.Get(std::string(vorpa::demo::kPackagePath), [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(package, "application/zip");
    });
    server.Get(std::string(vorpa::demo::kAgreementPath), [](const httplib::Request& req, httplib::Response& res) {
        std::string page = vorpa::demo::agreement_page(req.get_param_value("file"));
        if (page.empty()) {
            res.status = 404;
            return;
        }
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        std::fprintf(stderr, "%s %s %d\n", req.method.c_str(), req.target.c_str(), res.status);
    });

    const std::string info = "origin " + origin + "\nca_file " + vorpa::path_to_utf8(ca->ca_file()) + "\nversion " +
                             release->version + "\n";
    if (options->info_file) {
        // Written whole and then renamed, so that a script that waits for it never reads half.
        const fs::path temp = options->info_file->string() + ".tmp";
        if (!write_file(temp, info) || (fs::rename(temp, *options->info_file, ec), ec)) {
            std::fprintf(stderr, "cannot write %s\n", options->info_file->c_str());
            return 1;
        }
    }
    std::fputs(info.c_str(), stdout);
    std::fflush(stdout);

    std::thread stdin_watch;
    if (options->exit_with_stdin) {
        stdin_watch = std::thread([&server] {
            char buffer[256];
            while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
            }
            // stop() only acts on a running server: wait until listening has begun.
            while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            server.stop();
        });
    }
    const bool ok = server.listen_after_bind();
    if (stdin_watch.joinable()) {
        if (!ok) {
            std::fprintf(stderr, "the demo release service stopped with an error\n");
            std::fflush(stderr);
            std::_Exit(1);  // the watcher still blocks on standard input
        }
        stdin_watch.join();
    }
    return ok ? 0 : 1;
}
