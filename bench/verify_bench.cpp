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
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "deploy/package_verification.h"
#include "platform/file.h"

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
            std::fprintf(stderr, "usage: verify_bench [--files=N] [--mib=N] [--runs=N]\n");
            std::exit(2);
        }
    }
    if (options.files < 2 || options.mib == 0 || options.runs < 1) {
        std::fprintf(stderr, "need at least 2 files, 1 MiB and 1 run\n");
        std::exit(2);
    }
    return options;
}

// Program-like content (text-ish runs that deflate well, every fourth file random bytes), and
// the manifest record of every file.
std::vector<vorpa::ReleaseFile> make_tree(const fs::path& src, const Options& options) {
    std::vector<vorpa::ReleaseFile> records;
    std::mt19937_64 rng(42);
    const std::uint64_t total = options.mib * 1024 * 1024;
    const std::uint64_t per_file = total / static_cast<std::uint64_t>(options.files);
    std::string buffer;
    for (int i = 0; i < options.files; ++i) {
        std::string relative = i == 0   ? "vorpa.exe"
                               : i == 1 ? "resources/update/update.exe"
                                        : "resources/dir" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".bin";
        fs::path path = src / relative;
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
        records.push_back({relative, size, vorpa::sha256_hex(buffer)});
    }
    return records;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    fs::path work = vorpa::platform::temp_directory() /
                    ("vorpa-verify-bench-" + std::to_string(vorpa::platform::current_process_id()));
    fs::create_directories(work);
    work = fs::canonical(work);

    std::printf("making %d files, %llu MiB ...\n", options.files, static_cast<unsigned long long>(options.mib));
    auto records = make_tree(work / "src", options);
    std::string zip = "cd '" + (work / "src").string() + "' && zip -q -r -D ../package.zip vorpa.exe resources";
    if (std::system(zip.c_str()) != 0) {
        std::fprintf(stderr, "zip failed (is Info-ZIP's zip installed?)\n");
        return 1;
    }
    fs::remove_all(work / "src");
    fs::path package = work / "package.zip";
    std::printf("package: %.1f MiB\n", static_cast<double>(fs::file_size(package)) / (1024.0 * 1024.0));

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
