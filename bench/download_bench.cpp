// Download benchmark: a large body over loopback HTTPS into a file with its SHA-256, through the
// installer's own download path, against `curl -s -o` plus `sha256sum` of the same body from the
// same server. Prints both times, their ratio, and the peak resident memory of our download.
//
//   download_bench [size in MiB, default 512]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "bench_support.h"
#include "platform/file.h"
#include "release/download_url.h"
#include "release/https_clients.h"
#include "release/route_loop.h"
#include "support/network_env.h"
#include "support/test_ca.h"
#include "support/test_server.h"

// Each round times our download and then curl with the same body, and checks both digests before a
// time counts. A mismatch ends the program with 1, so the printed ratio rests on complete bodies
// only.
int main(int argc, char** argv) {
    using namespace vorpa;
    using bench::Clock;
    using bench::peak_rss_kib;
    using bench::reset_peak_rss;
    std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    std::uint64_t size = mib * 1024 * 1024;

    // Declared first and so destroyed last: the certificate authority and both download targets
    // use its directory.
    test::NetworkTestEnv env;
    test::TestCa ca(env.dir());
    auto server = test::TestServer::https(ca);
    test::ScriptedResponse response;
    response.generated_body_size = size;
    response.write_size = 256 * 1024;
    server->on("/body.bin", response);
    // The digest is derived from the size alone, which gives both downloads a reference that did
    // not pass through the network.
    std::string expected = test::generated_body_sha256(size);

    release::HttpsClientOptions options;
    options.extra_ca_file = ca.ca_file();
    auto clients = release::build_https_clients(options);
    if (!clients.ok()) {
        std::cerr << clients.error() << "\n";
        return 1;
    }
    auto url = release::validate_download_url(server->url("/body.bin"));

    // Larger than any real time, so the first round's result replaces it.
    double ours = 1e300, reference = 1e300;
    long ours_peak = 0;
    for (int round = 0; round < 2; ++round) {
        auto target = env.dir() / "ours.part";
        // The file is opened with CreateNew, so nothing may be left under this name.
        std::filesystem::remove(target);
        auto file = platform::File::open(target, {.access = platform::kAccessWrite,
                                                  .disposition = platform::Disposition::CreateNew});
        if (!file.ok()) return 1;
        auto sink = release::DownloadSink::file(*file);
        // Without the reset, the mark could still hold a peak from the set-up or the previous
        // round, and the download's growth would be hidden below it. With 40000 KiB before and
        // 46000 after, 6000 is counted.
        reset_peak_rss();
        long before = peak_rss_kib();
        auto start = Clock::now();
        auto result = release::download_over_routes(*clients, *url, release::NetworkOperation::ProgramPackage, size,
                                                    [](std::uint64_t) { return Status(); }, sink);
        // Closing falls inside the timed span, as curl's own closing of its file does.
        file->close().ok();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Memory keeps the worst round, whereas the times keep the best.
        ours_peak = std::max(ours_peak, peak_rss_kib() - before);
        if (!result.ok() || result->sha256_hex != expected || result->total_bytes != size) {
            std::cerr << "our download failed: " << (result.ok() ? result->sha256_hex : result.error().message) << "\n";
            return 1;
        }
        ours = std::min(ours, seconds);
        std::filesystem::remove(target);

        auto curl_target = env.dir() / "curl.part";
        start = Clock::now();
        // Our download returns its digest within the timed span, so the reference has to include
        // sha256sum to do equal work. If curl fails, sha256sum is skipped and the digest
        // comparison fails.
        std::string digest = bench::run_for_output(fmt::format("curl -s --cacert '{}' -o '{}' '{}' && sha256sum '{}'", ca.ca_file().string(),
                                             curl_target.string(), server->url("/body.bin"), curl_target.string()));
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // sha256sum prints 64 hex digits before the file name. Shorter output is compared whole
        // and does not match.
        if (digest.substr(0, 64) != expected) {
            std::cerr << "curl reference failed: " << digest << "\n";
            return 1;
        }
        reference = std::min(reference, seconds);
        std::filesystem::remove(curl_target);
    }

    std::cout << fmt::format("download {} MiB over loopback HTTPS into a file with SHA-256 (best of 2)\n", mib)
              << fmt::format("  ours:                  {:.3f} s ({:.0f} MiB/s)\n", ours, mib / ours)
              << fmt::format("  curl -s -o + sha256sum: {:.3f} s ({:.0f} MiB/s)\n", reference, mib / reference)
              << fmt::format("  ratio ours/reference:  {:.2f}\n", ours / reference)
              << fmt::format("  peak resident memory added by our download: {} KiB\n", ours_peak);
    return 0;
}
