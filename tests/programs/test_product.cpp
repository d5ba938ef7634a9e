// A stand-in of the product for tests, installed as vorpa.exe. It records how it was started
// (process id, VORPA_SETUP_READY_FILE, working directory, argument count, open descriptors) in "started.txt" of
// its working directory, then behaves as "test-product-mode" there says:
//   ready-hold     writes its process id into the ready file, then runs on
//   ready-exit     writes its process id and exits at once
//   ready-newline  writes its process id and a line feed, then runs on
//   ready-blanks   writes its process id surrounded by blanks, then runs on
//   other-id-hold  writes its parent's process id, then runs on
//   other-id-exit  writes its parent's process id, then exits
//   never          never writes, runs on
//   exit-<n>       exits with code n without writing
//   crash          dies of SIGSEGV without writing
// "Runs on" means: while the file "hold" exists in the working directory (two minutes at most).
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string read_mode() {
    std::ifstream in("test-product-mode");
    std::string mode;
    if (!(in >> mode)) mode = "ready-hold";
    return mode;
}

void write_ready(const std::string& text) {
    const char* path = std::getenv("VORPA_SETUP_READY_FILE");
    if (!path) return;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

void hold() {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::filesystem::exists("hold") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char**) {
    const std::string pid = std::to_string(::getpid());
    {
        const char* ready = std::getenv("VORPA_SETUP_READY_FILE");
        std::ostringstream record;
        record << "pid=" << pid << "\n"
               << "ready_file=" << (ready ? ready : "(unset)") << "\n"
               << "cwd=" << std::filesystem::current_path().string() << "\n"
               << "argc=" << argc << "\n";
        // What it inherited: every open descriptor with what it refers to.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
            record << "fd " << entry.path().filename().string() << "=" << std::filesystem::read_symlink(entry.path(), ec).string() << "\n";
        { std::ofstream("started.tmp", std::ios::binary | std::ios::trunc) << record.str(); }
        std::filesystem::rename("started.tmp", "started.txt");
    }
    const std::string mode = read_mode();
    const std::string parent = std::to_string(::getppid());
    if (mode == "ready-hold") {
        write_ready(pid);
        hold();
    } else if (mode == "ready-exit") {
        write_ready(pid);
    } else if (mode == "ready-newline") {
        write_ready(pid + "\n");
        hold();
    } else if (mode == "ready-blanks") {
        write_ready(" \t" + pid + " \r\n ");
        hold();
    } else if (mode == "other-id-hold") {
        write_ready(parent);
        hold();
    } else if (mode == "other-id-exit") {
        write_ready(parent);
    } else if (mode == "never") {
        hold();
    } else if (mode.rfind("exit-", 0) == 0) {
        return std::atoi(mode.c_str() + 5);
    } else if (mode == "crash") {
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    return 0;
}
