// Staging a package against unzip: a package of 2,000 files and 256 MiB (made by Info-ZIP's
// zip) is staged into a fresh install transaction and, side by side, extracted with
// `unzip -q -o` into a fresh directory; the median times and their ratio are printed.
//
// Usage: staging_bench [--files=N] [--mib=N] [--runs=N]
// Everything happens below the temporary directory (TMPDIR chooses the disk), where the
// transaction directories also go.
// Staging flushes every staged file to disk and checks every name; unzip does neither, so a
// ratio above 1 is expected on a real disk.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "platform/file.h"
#include "transaction/install_transaction.h"
#include "transaction/package_staging.h"

namespace fs = std::filesystem;
using vorpa::bench::Clock;
using vorpa::bench::seconds_since;

namespace {

double stage_once(const fs::path& work, const fs::path& package, int run) {
    fs::path root = work / ("root-" + std::to_string(run));
    fs::create_directories(root);
    auto start = Clock::now();
    auto tx = vorpa::transaction::begin_transaction(root);
    if (!tx) {
        std::fprintf(stderr, "begin_transaction: %s\n", tx.error().c_str());
        std::exit(1);
    }
    auto file = vorpa::platform::File::open(package, {.access = vorpa::platform::kAccessRead});
    if (!file) {
        std::fprintf(stderr, "open package: %s\n", file.error().text().c_str());
        std::exit(1);
    }
    auto staged = vorpa::transaction::stage_package(*tx, std::move(*file));
    double elapsed = seconds_since(start);
    if (!staged) {
        std::fprintf(stderr, "stage_package: %s\n", staged.error().c_str());
        std::exit(1);
    }
    fs::path dir = tx->transaction_dir;
    (void)vorpa::transaction::finish_transaction(std::move(*tx), std::nullopt);
    fs::remove_all(dir);
    fs::remove_all(root);
    return elapsed;
}

double unzip_once(const fs::path& work, const fs::path& package, int run) {
    fs::path out = work / ("unzip-" + std::to_string(run));
    std::string command = "unzip -q -o '" + package.string() + "' -d '" + out.string() + "'";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "unzip failed\n");
        std::exit(1);
    }
    double elapsed = seconds_since(start);
    fs::remove_all(out);
    return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorpa::bench;
    PackageOptions options = parse_package_options(argc, argv, "staging_bench");
    fs::path work = make_work_dir("vorpa-staging-bench");
    build_package(work, options);
    fs::path package = work / "package.zip";

    std::vector<double> staging, unzip;
    for (int run = 0; run < options.runs; ++run) {
        staging.push_back(stage_once(work, package, run));
        unzip.push_back(unzip_once(work, package, run));
        std::printf("run %d: stage_package %.3f s, unzip -q -o %.3f s\n", run + 1, staging.back(), unzip.back());
    }
    double s = median(staging), u = median(unzip);
    std::printf("median: stage_package %.3f s, unzip -q -o %.3f s, ratio %.2f\n", s, u, s / u);
    fs::remove_all(work);
    return 0;
}
