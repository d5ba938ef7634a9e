/*
 * Builds the benchmarks' input and measures the work done on it. The checked options drive a
 * seeded generator whose file tree is hashed, zipped and deleted, so that only the archive and the
 * returned records remain. The work directory has to exist first, because both tree and archive
 * are placed in it. Memory is read in two ways: this process's own high-water mark from /proc, and
 * for child commands a figure that a helper program prints after their output.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "core/sha256.h"
#include "platform/file.h"

namespace vorpa::bench {

PackageOptions parse_package_options(int argc, char** argv, std::string_view program) {
    PackageOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Cuts the prefix off the current argument: "--files=500" loses 8 characters and leaves
        // "500".
        auto value = [&](const char* prefix) { return arg.substr(std::char_traits<char>::length(prefix)); };
        if (arg.rfind("--files=", 0) == 0) options.files = std::stoi(value("--files="));
        else if (arg.rfind("--mib=", 0) == 0) options.mib = std::stoull(value("--mib="));
        else if (arg.rfind("--runs=", 0) == 0) options.runs = std::stoi(value("--runs="));
        else {
            std::fprintf(stderr, "usage: %.*s [--files=N] [--mib=N] [--runs=N]\n", static_cast<int>(program.size()),
                         program.data());
            std::exit(2);
        }
    }
    // make_tree gives files 0 and 1 fixed names, and zip is told to pack both vorpa.exe and
    // resources, so one file is too few. median needs at least one run.
    if (options.files < 2 || options.mib == 0 || options.runs < 1) {
        std::fprintf(stderr, "need at least 2 files, 1 MiB and 1 run\n");
        std::exit(2);
    }
    return options;
}

fs::path make_work_dir(std::string_view name) {
    fs::path work = platform::temp_directory() / (std::string(name) + "-" + std::to_string(platform::current_process_id()));
    fs::create_directories(work);
    // canonical fails on a path that does not exist, so the directory is created first.
    return fs::canonical(work);
}

namespace {

// Names depend on the file count alone, while the seed decides the generated bytes. Equal options
// and seed therefore give the same tree again.
std::vector<ReleaseFile> make_tree(const fs::path& src, const PackageOptions& options, const std::string& program,
                                   std::uint64_t seed) {
    std::vector<ReleaseFile> records;
    std::mt19937_64 rng(seed);
    const std::uint64_t total = options.mib * 1024 * 1024;
    const std::uint64_t per_file = total / static_cast<std::uint64_t>(options.files);
    std::string buffer;
    for (int i = 0; i < options.files; ++i) {
        // The index in the file name keeps names distinct although directories repeat after 40:
        // file 41 becomes resources/dir1/file41.bin.
        std::string relative = i == 0   ? "vorpa.exe"
                               : i == 1 ? "resources/update/update.exe"
                                        : "resources/dir" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".bin";
        fs::path path = src / relative;
        fs::create_directories(path.parent_path());
        // The last file takes the remainder of the division. For 3 files and 1 MiB the sizes are
        // 349525, 349525 and 349526 bytes.
        std::uint64_t size = i + 1 == options.files ? total - per_file * static_cast<std::uint64_t>(options.files - 1) : per_file;
        buffer.resize(size);
        if (i % 4 == 3) {
            for (auto& c : buffer) c = static_cast<char>(rng());
        } else {
            static const char kWords[] = "vorpa resources module import export function return const static ";
            // About one byte in 16 is random; the others walk through the phrase from an offset
            // that shifts with the file index. The subtracted 1 leaves out the terminating NUL.
            for (std::size_t p = 0; p < buffer.size(); ++p)
                buffer[p] = (rng() % 16 == 0) ? static_cast<char>(rng()) : kWords[(p + i) % (sizeof kWords - 1)];
        }
        // The other files' bytes stay the same whether or not a real program replaces these.
        const std::string& bytes = i == 0 && !program.empty() ? program : buffer;
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Size and hash come from the bytes written, so a supplied program is recorded with its
        // own size, not per_file.
        records.push_back({relative, bytes.size(), sha256_hex(bytes)});
    }
    return records;
}

}  // namespace

std::vector<ReleaseFile> build_package(const fs::path& work, const PackageOptions& options, const PackageLayout& layout) {
    std::printf("making %d files, %llu MiB ...\n", options.files, static_cast<unsigned long long>(options.mib));
    auto records = make_tree(work / "src", options, layout.program, layout.seed);
    // Running zip inside src makes the entry names equal the records' relative paths.
    std::string zip = "cd '" + (work / "src").string() + "' && zip -q -r " + (layout.directory_entries ? "" : "-D ") +
                      "../" + layout.package_name + " vorpa.exe resources";
    if (std::system(zip.c_str()) != 0) {
        std::fprintf(stderr, "zip failed (is Info-ZIP's zip installed?)\n");
        std::exit(1);
    }
    // Another call with the same work directory then starts from an empty tree.
    fs::remove_all(work / "src");
    std::printf("package: %.1f MiB\n", static_cast<double>(fs::file_size(work / layout.package_name)) / (1024.0 * 1024.0));
    return records;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sorts its own copy. An even count yields the upper middle value: 1, 2, 3, 4 gives 3. The list
// must not be empty.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string file_sha256(const fs::path& path) {
    Sha256 digest;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    // A short final read sets the fail state but still delivers bytes, so gcount keeps the loop
    // going for that chunk. The next read delivers none and ends it.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0)
        digest.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
    return digest.finish_hex();
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The temporary stream is flushed and closed within this statement, so the reset is done before
// the caller measures.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The exit status is dropped and a failed popen gives an empty string, so callers must judge
// success by the text.
std::string run_for_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "re")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Each early return leaves succeeded false; it is set only after the peak has been parsed.
MeasuredRun run_measured(const std::string& command) {
    MeasuredRun run;
    auto self = platform::current_executable_path();
    if (!self) return run;
    // A child's own peak includes this process's size at the fork; the commands that the shell
    // starts are free of it, and the shell's replacement reports their peak.
    const std::string reporter = (self->parent_path() / "children_peak_rss").string();
    // The newline ends the command before the closing brace. The reporter runs only if the command
    // succeeded, and exec keeps the shell's process and thus its record of ended children.
    const std::string script = "{ " + command + "\n} && exec '" + reporter + "'";
    int out[2];
    // Both ends close on exec; the child's copy made by dup2 does not, so its standard output
    // survives.
    if (::pipe2(out, O_CLOEXEC) != 0) return run;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return run;
    }
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[4096];
    // Reads to end of file before waiting, since a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.seconds = seconds_since(start);
    static const std::string kPeak = "children_peak_rss_kib ";
    // The last match is the reporter's line, even if the command printed the same words. From
    // "abc", newline, "children_peak_rss_kib 5120", the peak is 5120 and "abc" with its newline
    // stays as output.
    const std::size_t at = run.output.rfind(kPeak);
    if (at == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return run;
    run.peak_rss_kib = std::stol(run.output.substr(at + kPeak.size()));
    run.output.erase(at);
    run.succeeded = true;
    return run;
}

}  // namespace vorpa::bench
