// Package verification against unzip: a package of 2,000 files and 256 MiB (made by Info-ZIP's
// zip) is checked against its manifest records with verify_package_archive (every entry
// inflated once, counted, CRC-checked and hashed) and, for the same work, piped through
// `unzip -p | sha256sum` (every entry inflated and CRC-checked, all data hashed once); the
// median times and their ratio are printed.
//
// Usage: verify_bench [--files=N] [--mib=N] [--runs=N]
// Everything happens below the temporary directory (TMPDIR chooses the disk). The package is
// read from the page cache after the first run in both cases. The package has no directory
// entries (zip -D): the manifest lists files only, and a directory entry is refused.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "deploy/package_verification.h"
#include "platform/file.h"

namespace fs = std::filesystem;
using vorpa::bench::Clock;
using vorpa::bench::seconds_since;

namespace {

double verify_once(const fs::path& package, const std::vector<vorpa::ReleaseFile>& records) {
    using namespace vorpa::platform;
    auto start = Clock::now();
    auto file = File::open(package, {.access = kAccessRead | kAccessWrite, .share = kShareNone});
    if (!file) {
        std::fprintf(stderr, "open package: %s\n", file.error().text().c_str());
        std::exit(1);
    }
    vorpa::CancelState running;
    auto verified = vorpa::deploy::verify_package_archive(std::move(*file), records, running);
    double elapsed = seconds_since(start);
    if (!verified) {
        std::fprintf(stderr, "verify_package_archive: %s\n", verified.error().c_str());
        std::exit(1);
    }
    return elapsed;
}

double unzip_once(const fs::path& package) {
    std::string command = "unzip -p '" + package.string() + "' | sha256sum > /dev/null";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "unzip -p | sha256sum failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorpa::bench;
    PackageOptions options = parse_package_options(argc, argv, "verify_bench");
    fs::path work = make_work_dir("vorpa-verify-bench");
    auto records = build_package(work, options, {.directory_entries = false});
    fs::path package = work / "package.zip";

    std::vector<double> verify, unzip;
    for (int run = 0; run < options.runs; ++run) {
        verify.push_back(verify_once(package, records));
        unzip.push_back(unzip_once(package));
        std::printf("run %d: verify_package_archive %.3f s, unzip -p | sha256sum %.3f s\n", run + 1, verify.back(),
                    unzip.back());
    }
    double v = median(verify), u = median(unzip);
    std::printf("median: verify_package_archive %.3f s, unzip -p | sha256sum %.3f s, ratio %.2f\n", v, u, v / u);
    fs::remove_all(work);
    return 0;
}
