/*
 * Hands an address or a folder to the desktop's opener, looked up on the search path. Opening an
 * address blocks until the opener exits and turns a nonzero status into an error; opening a folder
 * reports only a failed start and leaves the child to be reaped in the background.
 */
#include "platform/shell_open.h"

#include <fmt/format.h>

#include <string>

#include "platform/posix/spawn_support.h"

namespace vorpa::platform {

namespace {
constexpr const char* kDesktopOpener = "xdg-open";
}  // namespace

OsResult<void> open_address(std::string_view address) {
    auto pid = posix::spawn_program(kDesktopOpener, {.arguments = {std::string(address)}}, true);
    if (!pid) return fail(pid.error());
    auto status = posix::wait_for_exit(*pid);
    if (!status) return fail(status.error());
    if (*status != 0) {
        OsError error = os_error_from_code(0);
        // The code here is the opener's exit status, not an errno value.
        error.code = *status;
        error.detail = fmt::format("{} exited with status {}", kDesktopOpener, *status);
        return fail(error);
    }
    return {};
}

OsResult<void> open_folder(const std::filesystem::path& folder) {
    auto pid = posix::spawn_program(kDesktopOpener, {.arguments = {folder.string()}}, true);
    if (!pid) return fail(pid.error());
    posix::reap_in_background(*pid);
    return {};
}

}  // namespace vorpa::platform
