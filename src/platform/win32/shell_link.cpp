#include "platform/shell_link.h"

#include "platform/win32/win32_support.h"
#include "platform/win32/com_support.h"
// After windows.h, whose CreateFile macro renames the fault point the same way there.
#include "platform/fault_injection.h"

#include <shlobj.h>
#include <shobjidl.h>

#include <fmt/format.h>


namespace vorpa::platform {
namespace {

constexpr int kMaxLinkText = 32768;

OsResult<void> check(HRESULT hr) {
    if (FAILED(hr)) return fail(win32::error_of_hresult(hr));
    return {};
}

OsError not_a_link_error() { return win32::error_of(ERROR_INVALID_DATA); }

}  // namespace

OsResult<void> save_shell_link(const std::filesystem::path& file, const ShellLink& link) {
    // The shell creates the file itself (IPersistFile::Save): that is the creation a fault
    // injected into file creations fails.
    VORPA_INJECT(CreateFile);
    win32::ComForCall com;
    if (!com.usable()) return fail(win32::error_of_hresult(com.result()));
    win32::ComPtr<IShellLinkW> shell_link;
    VORPA_TRY(check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.out_void())));
    // Only the fields that are set; an empty one keeps the shell's default.
    if (!link.target.empty()) VORPA_TRY(check(shell_link->SetPath(link.target.c_str())));
    if (!link.arguments.empty()) VORPA_TRY(check(shell_link->SetArguments(win32::wide(link.arguments).c_str())));
    if (!link.working_directory.empty()) VORPA_TRY(check(shell_link->SetWorkingDirectory(link.working_directory.c_str())));
    if (!link.icon.empty()) VORPA_TRY(check(shell_link->SetIconLocation(link.icon.c_str(), 0)));
    win32::ComPtr<IPersistFile> persist;
    VORPA_TRY(check(shell_link->QueryInterface(IID_IPersistFile, persist.out_void())));
    return check(persist->Save(win32::path_arg(file).c_str(), TRUE));
}

OsResult<ShellLink> load_shell_link(const std::filesystem::path& file) {
    win32::ComForCall com;
    if (!com.usable()) return fail(win32::error_of_hresult(com.result()));
    win32::ComPtr<IShellLinkW> shell_link;
    VORPA_TRY(check(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, shell_link.out_void())));
    win32::ComPtr<IPersistFile> persist;
    VORPA_TRY(check(shell_link->QueryInterface(IID_IPersistFile, persist.out_void())));
    HRESULT loaded = persist->Load(win32::path_arg(file).c_str(), STGM_READ);
    if (FAILED(loaded)) {
        // A file that cannot be reached keeps its own error; anything else is not a link.
        OsError error = win32::error_of_hresult(loaded);
        if (HRESULT_FACILITY(loaded) == FACILITY_WIN32 && error.kind != OsError::Kind::Other) return fail(error);
        return fail(not_a_link_error());
    }
    std::wstring buffer(kMaxLinkText, L'\0');
    auto text = [&buffer]() { return std::wstring(buffer.c_str()); };
    ShellLink link;
    buffer[0] = L'\0';
    VORPA_TRY(check(shell_link->GetPath(buffer.data(), kMaxLinkText, nullptr, SLGP_RAWPATH)));
    link.target = text();
    buffer[0] = L'\0';
    VORPA_TRY(check(shell_link->GetArguments(buffer.data(), kMaxLinkText)));
    link.arguments = win32::narrow(text());
    buffer[0] = L'\0';
    VORPA_TRY(check(shell_link->GetWorkingDirectory(buffer.data(), kMaxLinkText)));
    link.working_directory = text();
    buffer[0] = L'\0';
    int icon_index = 0;
    VORPA_TRY(check(shell_link->GetIconLocation(buffer.data(), kMaxLinkText, &icon_index)));
    link.icon = text();
    return link;
}

}  // namespace vorpa::platform
