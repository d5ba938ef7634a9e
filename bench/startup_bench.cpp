// Start-up benchmark: the time from process start to the first frame the window renders
// (software renderer, offscreen platform) and the process's peak resident memory, for the
// installer's window against a minimal Qt Quick window of the same size. Prints the medians and
// their ratios; and, as a floor, the same window holding only the ready-made check box with its
// Chinese text that the installer's first page must show (the Controls modules and the CJK face
// it brings along), with its own ratios against the bare window.
//
//   startup_bench [runs, default 10]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Sample {
    double first_frame_ms = 0;
    long peak_rss_kib = 0;
};

// Starts the program, waits for its "frame" line on standard output and for its exit.
std::optional<Sample> measure(const fs::path& program, const char* argument) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execl(program.c_str(), program.c_str(), argument, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    const auto frame = Clock::now();
    // Drain the rest, so that a late write never meets a closed pipe.
    while (::read(out[0], &c, 1) == 1) {
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    if (line != "frame" || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return Sample{std::chrono::duration<double, std::milli>(frame - start).count(), usage.ru_maxrss};
}

template <class T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const fs::path here = fs::canonical("/proc/self/exe").parent_path();

    // A user of its own, so that the installer finds no registration and nothing of the machine's.
    const fs::path home = fs::temp_directory_path() / fmt::format("vorpa-startup-bench-{}", ::getpid());
    fs::create_directories(home / "local");
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    ::setenv("LOCALAPPDATA", (home / "local").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    struct Subject {
        const char* name;
        fs::path program;
        const char* argument;
        std::vector<double> times;
        std::vector<long> rss;
    };
    Subject subjects[] = {{"installer window", here / "startup_bench_installer", nullptr, {}, {}},
                          {"minimal Qt Quick window", here / "startup_bench_minimal", nullptr, {}, {}},
                          {"minimal + check box", here / "startup_bench_minimal", "--with-check-box", {}, {}}};
    for (int i = 0; i < runs; ++i) {
        for (Subject& s : subjects) {
            auto sample = measure(s.program, s.argument);
            if (!sample) {
                std::fprintf(stderr, "%s did not render a frame\n", s.program.c_str());
                fs::remove_all(home);
                return 1;
            }
            s.times.push_back(sample->first_frame_ms);
            s.rss.push_back(sample->peak_rss_kib);
        }
    }
    fs::remove_all(home);

    fmt::print("start-up to first frame, 600 x 450, software renderer, offscreen ({} runs, medians)\n", runs);
    for (const Subject& s : subjects)
        fmt::print("  {:<24} {:8.1f} ms   peak RSS {:8.1f} MiB\n", s.name, median(s.times), median(s.rss) / 1024.0);
    auto ratios = [&](const Subject& s) {
        return std::pair{median(s.times) / median(subjects[1].times),
                         static_cast<double>(median(s.rss)) / static_cast<double>(median(subjects[1].rss))};
    };
    const auto [time_ratio, rss_ratio] = ratios(subjects[0]);
    fmt::print("  ratio installer / minimal: time {:.2f}, peak RSS {:.2f}\n", time_ratio, rss_ratio);
    const auto [floor_time, floor_rss] = ratios(subjects[2]);
    fmt::print("  ratio minimal + check box / minimal: time {:.2f}, peak RSS {:.2f}\n", floor_time, floor_rss);
    return 0;
}
