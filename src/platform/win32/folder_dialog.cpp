#include "platform/folder_dialog.h"

#include "platform/win32/win32_support.h"

#include <shobjidl.h>

#include "platform/win32/com_support.h"

namespace vorpa::platform {

namespace {

FolderDialogAnswer failed(HRESULT hr) {
    return {.kind = FolderDialogAnswer::Kind::Failed, .error = win32::error_of_hresult(hr)};
}

// Frees a string that COM allocated.
struct CoTaskText {
    PWSTR text = nullptr;
    CoTaskText() = default;
    CoTaskText(const CoTaskText&) = delete;
    CoTaskText& operator=(const CoTaskText&) = delete;
    ~CoTaskText() { CoTaskMemFree(text); }
};

FolderDialogAnswer show_dialog() {
    win32::ComPtr<IFileOpenDialog> dialog;
    HRESULT hr = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  dialog.out_void());
    if (FAILED(hr)) return failed(hr);
    FILEOPENDIALOGOPTIONS options = 0;
    if (hr = dialog->GetOptions(&options); FAILED(hr)) return failed(hr);
    if (hr = dialog->SetOptions(options | FOS_PICKFOLDERS); FAILED(hr)) return failed(hr);
    // No SetFolder: it would also replace the folder the dialog remembers for the user.
    hr = dialog->Show(nullptr);
    if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {.kind = FolderDialogAnswer::Kind::Cancelled};
    if (FAILED(hr)) return failed(hr);
    win32::ComPtr<IShellItem> result;
    if (hr = dialog->GetResult(result.out()); FAILED(hr)) return failed(hr);
    CoTaskText path;
    if (hr = result->GetDisplayName(SIGDN_FILESYSPATH, &path.text); FAILED(hr)) return failed(hr);
    return {.kind = FolderDialogAnswer::Kind::Chosen, .folder = std::filesystem::path(path.text)};
}

}  // namespace

FolderDialogAnswer show_system_folder_dialog() {
    // The dialog needs no OLE1 DDE window of the apartment.
    win32::ComForCall com(COINIT_DISABLE_OLE1DDE);
    if (!com.usable()) return failed(com.result());
    // The dialog's interfaces are released here, before COM is.
    return show_dialog();
}

}  // namespace vorpa::platform
