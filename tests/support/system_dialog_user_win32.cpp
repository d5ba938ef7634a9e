/*
 * Works the system's folder dialog from a second thread, because Show blocks the thread that calls
 * it. answer_folder_dialog polls for the dialog's window, sends it the messages its controls would
 * cause and waits until it has gone. folder_a_plain_dialog_opens_at sets this against a dialog of
 * its own: one thread shows it and reads the result, the other answers, and the flag `done` tells
 * the answering thread to end.
 */
#include "support/system_dialog_user.h"

#ifdef _WIN32  // nothing elsewhere: the stand-in has no system dialog
#include <windows.h>
#include <objbase.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vorpa::test {

namespace {

// A visible dialog-class window of this process.
BOOL CALLBACK find_dialog(HWND window, LPARAM found) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    // TRUE moves on to the next window; FALSE ends the enumeration, so the first match is kept.
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) || std::wstring(name) != L"#32770") return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

// The dialog's first visible edit field: the folder name.
BOOL CALLBACK find_edit(HWND window, LPARAM found) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) != L"Edit" || !IsWindowVisible(window)) return TRUE;
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

}  // namespace

void answer_folder_dialog(const std::optional<std::filesystem::path>& typed, const std::atomic<bool>& stop) {
    HWND dialog = nullptr;
    while (!dialog && !stop) {
        EnumWindows(&find_dialog, reinterpret_cast<LPARAM>(&dialog));
        if (!dialog) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!dialog) return;
    if (typed) {
        HWND edit = nullptr;
        // Visits nested children too, so the field need not be a direct child of the dialog.
        EnumChildWindows(dialog, &find_edit, reinterpret_cast<LPARAM>(&edit));
        if (!edit) {
            ADD_FAILURE() << "the folder dialog has no name field";
            return;
        }
        // SendMessageW returns only after the field has handled the text, so the text is there
        // before OK is pressed.
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed->c_str()));
    }
    const int button = typed ? IDOK : IDCANCEL;
    // Posted, not sent: the call returns at once and the loop below watches the dialog close.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
    // The next dialog is another window: this one must not be answered twice.
    while (IsWindow(dialog) && IsWindowVisible(dialog) && !stop) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::filesystem::path folder_a_plain_dialog_opens_at() {
    std::filesystem::path shown;
    std::atomic<bool> done{false};
    std::thread user([&] {
        answer_folder_dialog(std::filesystem::path(L"."), done);
        // Whatever stays open after the answer is cancelled, so that the call returns.
        while (!done) answer_folder_dialog(std::nullopt, done);
    });
    std::thread ui([&] {
        // The dialog needs a single-threaded apartment; a thread of its own leaves the caller's
        // COM state alone.
        if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
            IFileOpenDialog* dialog = nullptr;
            if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                           reinterpret_cast<void**>(&dialog)))) {
                FILEOPENDIALOGOPTIONS options = 0;
                IShellItem* item = nullptr;
                PWSTR path = nullptr;
                // The chain stops at the first failure, a cancelled Show included, and `shown`
                // then stays empty.
                if (SUCCEEDED(dialog->GetOptions(&options)) && SUCCEEDED(dialog->SetOptions(options | FOS_PICKFOLDERS)) &&
                    dialog->Show(nullptr) == S_OK && SUCCEEDED(dialog->GetResult(&item)) &&
                    SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
                    shown = path;
                // Accepts null, so it is right on the failed paths too.
                CoTaskMemFree(path);
                if (item) item->Release();
                dialog->Release();
            }
            CoUninitialize();
        }
        // Set on every path, even when COM did not start; otherwise the answering thread would
        // wait for a dialog for ever and its join would hang.
        done = true;
    });
    ui.join();
    user.join();
    return shown;
}

}  // namespace vorpa::test
#endif
