// Staging a package against unzip: a package of 2,000 files and 256 MiB (made by Info-ZIP's
// zip) is staged into a fresh install transaction and, side by side, extracted with
// `unzip -q -o` into a fresh directory; the median times and their ratio are printed.
//
// Usage: staging_bench [--files=N] [--mib=N] [--runs=N]
// Everything happens below the temporary directory (TMPDIR chooses the disk), where the
// transaction directories also go.
// Staging flushes every staged file to disk and checks every name; unzip does neither, so a
// ratio above 1 is expected on a real disk.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "transaction/install_transaction.h"
#include "transaction/package_staging.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int files = 2000;
    std::uint64_t mib = 256;
    int runs = 3;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* prefix) { return arg.substr(std::char_traits<char>::length(prefix)); };
        if (arg.rfind("--files=", 0) == 0) options.files = std::stoi(value("--files="));
        else if (arg.rfind("--mib=", 0) == 0) options.mib = std::stoull(value("--mib="));
        else if (arg.rfind("--runs=", 0) == 0) options.runs = std::stoi(value("--runs="));
        else {
            std::fprintf(stderr, "usage: staging_bench [--files=N] [--mib=N] [--runs=N]\n");
            std::exit(2);
        }
    }
    return options;
}

// Program-like content: text-ish runs that deflate well, and every fourth file random bytes.
void make_tree(const fs::path& src, const Options& options) {
    std::mt19937_64 rng(42);
    std::uint64_t total = options.mib * 1024 * 1024;
    std::uint64_t per_file = total / static_cast<std::uint64_t>(options.files);
    std::string buffer;
    for (int i = 0; i < options.files; ++i) {
        fs::path path = i == 0 ? src / "vorpa.exe"
                               : src / "resources" / ("dir" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(path.parent_path());
        std::uint64_t size = i + 1 == options.files ? total - per_file * static_cast<std::uint64_t>(options.files - 1) : per_file;
        buffer.resize(size);
        if (i % 4 == 3) {
            for (auto& c : buffer) c = static_cast<char>(rng());
        } else {
            static const char kWords[] = "vorpa resources module import export function return const static ";
            for (std::size_t p = 0; p < buffer.size(); ++p)
                buffer[p] = (rng() % 16 == 0) ? static_cast<char>(rng()) : kWords[(p + i) % (sizeof kWords - 1)];
        }
        std::ofstream(path, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    }
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    fs::path work = vorpa::platform::temp_directory() /
                    ("vorpa-staging-bench-" + std::to_string(vorpa::platform::current_process_id()));
    fs::create_directories(work);
    work = fs::canonical(work);

    std::printf("making %d files, %llu MiB ...\n", options.files, static_cast<unsigned long long>(options.mib));
    make_tree(work / "src", options);
    std::string zip = "cd '" + (work / "src").string() + "' && zip -q -r ../package.zip vorpa.exe resources";
    if (std::system(zip.c_str()) != 0) {
        std::fprintf(stderr, "zip failed (is Info-ZIP's zip installed?)\n");
        return 1;
    }
    fs::remove_all(work / "src");
    fs::path package = work / "package.zip";
    std::printf("package: %.1f MiB\n", static_cast<double>(fs::file_size(package)) / (1024.0 * 1024.0));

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
