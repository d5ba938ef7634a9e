#pragma once
// Starting programs the way the installer starts the product, the runtime installer and its own
// maintenance copy (CreateProcessW): each argument passed whole (never through a shell), an
// added environment variable, a working directory, inherited standard handles, the child's
// process id, and a wait that never blocks. A caller that does not watch the child just drops
// the handle.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace vorpa::platform {

struct ProcessOptions {
    std::vector<std::string> arguments;  // after the program's own name
    std::optional<std::filesystem::path> working_directory;  // none: the caller's
    // Set in the child on top of (or in place of the same name in) the caller's environment.
    std::optional<std::pair<std::string, std::string>> added_variable;
};

// A started process. Closing the handle (or dropping it) neither waits for the process nor
// ends it: it runs on by itself.
class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    std::uint32_t id() const { return id_; }
    bool is_open() const { return id_ != 0; }

    // GetExitCodeProcess without waiting: none while the process runs, else its 32-bit exit
    // code. In the POSIX stand-in a process ended by a signal reports the code Windows gives
    // such an end: 0xC0000005 for SIGSEGV and SIGBUS, 0xC000001D for SIGILL, 0xC0000094 for
    // SIGFPE, 3 for SIGABRT (abort), and 0xC000013A for any other signal.
    OsResult<std::optional<std::uint32_t>> try_wait();

    // Releases the handle now.
    void close();

private:
    friend OsResult<Process> start_process(const std::filesystem::path&, const ProcessOptions&);
    friend OsResult<Process> start_installer(const File&, const ProcessOptions&);
    explicit Process(std::uint32_t id, int exit_code_pipe = -1) : id_(id), exit_code_pipe_(exit_code_pipe) {}

    std::uint32_t id_ = 0;
    std::optional<std::uint32_t> exit_code_;
    int exit_code_pipe_ = -1;  // test runners only: where the full exit code arrives
#ifdef _WIN32
    void* handle_ = nullptr;  // the process HANDLE
#endif
};

// Starts the program with the options. The child inherits no handle of this process but the
// standard ones. Fails with the system error when the program cannot be started (a missing
// program or working directory included).
OsResult<Process> start_process(const std::filesystem::path& program, const ProcessOptions& options);

// Starts an installer from its open (verified and locked) file handle rather than by its name,
// so the process runs the very file that was checked. In the POSIX stand-in the handle is passed
// to the child as descriptor 3 and run as "/dev/fd/3"; a Windows installer cannot run there. On
// Windows the program is the handle's final path, which the handle (sharing no writes) keeps
// from being changed until the start is done.
OsResult<Process> start_installer(const File& installer, const ProcessOptions& options);

// Test-only: run installers through this program instead, as
// "<runner> /dev/fd/3 <arguments>", with the installer's handle as descriptor 3 (on Windows
// "<runner> <installer's final path> <arguments>"; empty path:
// back to running them directly). A POSIX exit status has only 8 bits, so the runner may report
// the installer's full 32-bit exit code as decimal text written to descriptor 4 before it exits;
// try_wait then gives that code.
void set_test_installer_runner(const std::filesystem::path& runner);

}  // namespace vorpa::platform
