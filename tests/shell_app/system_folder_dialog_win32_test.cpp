// The system's folder dialog as the user answers it: a second thread finds the dialog's window in
// this process and types a folder and presses OK, or presses Cancel. Here rather than with the
// other platform tests because a dialog needs a display.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/folder_dialog.h"
#include "support/temp_dir.h"
#include "support/wine_skips.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Found {
    HWND window = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM data) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window) || std::wstring(name) != L"#32770") return TRUE;
    reinterpret_cast<Found*>(data)->window = window;
    return FALSE;
}

BOOL CALLBACK find_edit(HWND window, LPARAM data) {
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) != L"Edit" || !IsWindowVisible(window)) return TRUE;
    reinterpret_cast<Found*>(data)->window = window;
    return FALSE;
}

// How the user answers the dialog.
struct Answer {
    std::optional<fs::path> typed;  // typed into the name field, then OK; none: Cancel
};

// Answers the dialog of this process once it shows (the wait only ends at the test's limit).
void answer_dialog(const Answer& answer, std::atomic<bool>& done) {
    Found dialog;
    while (!dialog.window && !done) {
        EnumWindows(&find_dialog, reinterpret_cast<LPARAM>(&dialog));
        if (!dialog.window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!dialog.window) return;
    if (answer.typed) {
        Found edit;
        EnumChildWindows(dialog.window, &find_edit, reinterpret_cast<LPARAM>(&edit));
        ASSERT_NE(edit.window, nullptr) << "the dialog has no name field";
        SendMessageW(edit.window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.typed->c_str()));
    }
    const int button = answer.typed ? IDOK : IDCANCEL;
    PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog.window, button)));
}

// The dialog shown on a thread of its own without COM, answered by another; what it answered,
// and whether that thread was left without COM.
struct Shown {
    FolderDialogAnswer answer;
    bool com_released = false;
};

Shown show_and_answer(const std::optional<fs::path>& start, const Answer& answer) {
    Shown shown;
    std::atomic<bool> done{false};
    std::thread user([&] { answer_dialog(answer, done); });
    std::thread ui([&] {
        shown.answer = show_system_folder_dialog(start);
        // An apartment left behind would refuse the other threading model.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        shown.com_released = hr == S_OK;
        if (SUCCEEDED(hr)) CoUninitialize();
    });
    ui.join();
    done = true;
    user.join();
    return shown;
}

// The dialog runs on a thread without COM of its own: the service initialises it.
TEST(SystemFolderDialog, TheConfirmedFolderIsTheAnswerAndCancelIsNone) {
    TempDir dir;
    const fs::path start = dir / "Apps";
    const fs::path chosen = start / "Chosen";
    fs::create_directories(chosen);

    Shown confirmed = show_and_answer(start, {chosen});
    ASSERT_EQ(confirmed.answer.kind, FolderDialogAnswer::Kind::Chosen) << confirmed.answer.error.text();
    EXPECT_TRUE(confirmed.answer.folder.is_absolute()) << confirmed.answer.folder;
    EXPECT_TRUE(fs::equivalent(confirmed.answer.folder, chosen)) << confirmed.answer.folder;

    Shown cancelled = show_and_answer(start, {std::nullopt});
    EXPECT_EQ(cancelled.answer.kind, FolderDialogAnswer::Kind::Cancelled) << cancelled.answer.error.text();
    EXPECT_TRUE(cancelled.answer.folder.empty());
}

// COM is released before the call returns, whichever way the dialog ended.
TEST(SystemFolderDialog, LeavesTheThreadWithoutCom) {
    VORPA_SKIP_UNDER_WINE("folder-dialog-apartment");
    TempDir dir;
    EXPECT_TRUE(show_and_answer(dir.path(), {dir.path()}).com_released);
    EXPECT_TRUE(show_and_answer(dir.path(), {std::nullopt}).com_released);
}

}  // namespace
}  // namespace vorpa::platform
