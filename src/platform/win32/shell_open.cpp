#include "platform/shell_open.h"

#include "platform/win32/win32_support.h"

#include <shellapi.h>

#include "core/environment_text.h"
#include "core/path_text.h"
#include "platform/process.h"

namespace vorpa::platform {

OsResult<void> open_address(std::string_view address) {
    const std::wstring target = win32::wide(address);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Returns once the launch is done, and the shell shows no error box of its own.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return fail(win32::last_error());
    return {};
}

OsResult<void> open_folder(const std::filesystem::path& folder) {
    auto root = environment_text("SystemRoot");
    if (!root || root->empty()) return fail(win32::error_of(ERROR_ENVVAR_NOT_FOUND));
    auto explorer = start_process(path_from_utf8(*root) / L"explorer.exe", {.arguments = {path_to_utf8(folder)}});
    if (!explorer) return fail(explorer.error());
    return {};  // not waited for: the handle closes here
}

}  // namespace vorpa::platform
