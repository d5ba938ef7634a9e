#pragma once
// What the benchmarks share: their options, a package of program-like files made with Info-ZIP's
// zip, timing, peak resident memory, and reference tools run as measured child processes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest.h"

namespace vorpa::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct PackageOptions {
    int files = 2000;
    std::uint64_t mib = 256;
    int runs = 3;
};

// Reads --files=N, --mib=N and --runs=N; anything else prints the usage of `program` and exits.
PackageOptions parse_package_options(int argc, char** argv, std::string_view program);

// A fresh directory "<name>-<process id>" below the temporary directory (TMPDIR chooses the
// disk), as a canonical path.
fs::path make_work_dir(std::string_view name);

struct PackageLayout {
    bool directory_entries = true;  // false: zip -D, the archive lists files only
    std::string program;            // the bytes of vorpa.exe instead of generated ones, when not empty
    std::uint64_t seed = 42;        // another seed: the same names and sizes, every file's bytes new
    std::string package_name = "package.zip";
};

// Makes the files (program-like content: text-ish runs that deflate well, every fourth file
// random bytes; vorpa.exe first, resources/update/update.exe second) below work/src, packs them
// into work/<package_name> and removes work/src. Prints what it makes; exits when zip fails.
// Returns the manifest record of every file.
std::vector<ReleaseFile> build_package(const fs::path& work, const PackageOptions& options,
                                       const PackageLayout& layout = {});

double seconds_since(Clock::time_point start);
double median(std::vector<double> values);

// The SHA-256 of a file's bytes.
std::string file_sha256(const fs::path& path);

// The resident-memory high-water mark of this process in KiB.
long peak_rss_kib();
// Starts a new high-water mark from the current resident size.
void reset_peak_rss();

// Runs a command through /bin/sh and returns its standard output.
std::string run_for_output(const std::string& command);

struct MeasuredRun {
    double seconds = 0;
    long peak_rss_kib = 0;  // the largest resident size among the commands the shell ran
    bool succeeded = false;
    std::string output;
};

// Runs a command through /bin/sh, timed from the start to its exit; it fails when the command
// does. Needs the children_peak_rss program beside the running one.
MeasuredRun run_measured(const std::string& command);

}  // namespace vorpa::bench
