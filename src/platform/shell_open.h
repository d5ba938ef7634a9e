#pragma once
// Handing an address or a folder to the desktop: the default browser, the file manager.
#include <filesystem>
#include <string_view>

#include "platform/file.h"  // OsResult

namespace vorpa::platform {

// ShellExecuteExW with the verb "open" on the address, no owner window, no error dialog of the
// shell, returning once the launch is done. The caller initialises the thread's COM apartment.
// The stand-in runs `xdg-open <address>` (found through PATH) and waits for it: its exit status
// 0 is success, any other status a failure.
OsResult<void> open_address(std::string_view address);

// explorer.exe in the SystemRoot directory with the folder as its only argument, not waited
// for (SystemRoot missing is a failure). The stand-in starts `xdg-open <folder>` without waiting.
OsResult<void> open_folder(const std::filesystem::path& folder);

}  // namespace vorpa::platform
