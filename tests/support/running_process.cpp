/*
 * Tells whether a decimal process id belongs to a live process.
 */
#include "support/running_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#endif

#include <cstdlib>

namespace vorpa::test {

bool process_is_running(const std::string& pid) {
    // An empty id would make the path below /proc/ itself, which exists.
    if (pid.empty()) return false;
#ifdef _WIN32
    const DWORD id = static_cast<DWORD>(std::strtoul(pid.c_str(), nullptr, 10));
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!process) return false;
    // A process handle is signalled when the process ends, so a zero wait that times out means it
    // runs.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return std::filesystem::exists(std::filesystem::path("/proc") / pid);
#endif
}

}  // namespace vorpa::test
