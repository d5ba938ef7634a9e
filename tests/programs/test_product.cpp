// A stand-in of the product for tests, installed as vorpa.exe. It records how it was started
// (process id, VORPA_SETUP_READY_FILE, working directory, argument count, open descriptors) in "started.txt" of
// its working directory (on Windows also every argument, the ready file and the directory as
// UTF-8 text read from the system's UTF-16), then behaves as "test-product-mode" there says (without
// that file, as the environment variable VORPA_TEST_PRODUCT_MODE says, which a test sets for every
// start of an installed product):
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
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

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
    if (in >> mode) return mode;
    const char* inherited = std::getenv("VORPA_TEST_PRODUCT_MODE");
    return inherited && *inherited ? inherited : "ready-hold";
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

#ifdef _WIN32
std::string utf8(const wchar_t* text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

// Windows hands a program its command line, environment and directory as UTF-16: recorded as
// UTF-8, never through the ANSI code page.
void record_start_text(std::ostream& record) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) record << "arg" << i << "=" << utf8(arguments[i]) << "\n";
    LocalFree(arguments);
    wchar_t ready[32768];
    DWORD length = GetEnvironmentVariableW(L"VORPA_SETUP_READY_FILE", ready, 32768);
    record << "ready_file_utf8=" << (length ? utf8(ready) : "(unset)") << "\n";
    wchar_t cwd[32768];
    if (GetCurrentDirectoryW(32768, cwd)) record << "cwd_utf8=" << utf8(cwd) << "\n";
}

unsigned long own_id() { return GetCurrentProcessId(); }

unsigned long parent_id() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    unsigned long parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

[[noreturn]] void crash() {
    // A real access violation: the process ends with STATUS_ACCESS_VIOLATION.
    *static_cast<volatile int*>(nullptr) = 0;
    std::abort();
}
#else
void record_start_text(std::ostream&) {}
unsigned long own_id() { return static_cast<unsigned long>(::getpid()); }
unsigned long parent_id() { return static_cast<unsigned long>(::getppid()); }

[[noreturn]] void crash() {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
    std::abort();
}
#endif

}  // namespace

int main(int argc, char**) {
    const std::string pid = std::to_string(own_id());
    {
        const char* ready = std::getenv("VORPA_SETUP_READY_FILE");
        std::ostringstream record;
        record << "pid=" << pid << "\n"
               << "ready_file=" << (ready ? ready : "(unset)") << "\n"
               << "cwd=" << std::filesystem::current_path().string() << "\n"
               << "argc=" << argc << "\n";
        record_start_text(record);
        // What it inherited: every open descriptor with what it refers to.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec))
            record << "fd " << entry.path().filename().string() << "=" << std::filesystem::read_symlink(entry.path(), ec).string() << "\n";
        { std::ofstream("started.tmp", std::ios::binary | std::ios::trunc) << record.str(); }
        std::filesystem::rename("started.tmp", "started.txt");
    }
    const std::string mode = read_mode();
    const std::string parent = std::to_string(parent_id());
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
        crash();
    }
    return 0;
}
