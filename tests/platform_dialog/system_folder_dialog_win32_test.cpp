// The system's folder dialog as the user answers it: a second thread finds the dialog's window in
// this process and types a folder and presses OK, or presses Cancel (support/system_dialog_user.h).
// A program of its own rather than with the other platform tests because a dialog needs a display.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/path_text.h"
#include "platform/folder_dialog.h"
#include "support/system_dialog_user.h"
#include "support/temp_dir.h"
#include "support/wine_skips.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The dialog shown on a thread of its own without COM, answered by another; what it answered,
// and whether that thread was left without COM.
struct Shown {
    FolderDialogAnswer answer;
    bool com_released = false;
};

Shown show_and_answer(const std::optional<fs::path>& typed) {
    Shown shown;
    std::atomic<bool> done{false}, stop{false};
    std::thread user([&] { test::answer_folder_dialog(typed, stop); });
    std::thread ui([&] {
        shown.answer = show_system_folder_dialog();
        // An apartment left behind would refuse the other threading model.
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        shown.com_released = hr == S_OK;
        if (SUCCEEDED(hr)) CoUninitialize();
        done = true;
    });
    // A dialog that stays after the answer (a typed name it does not find) is cancelled, with
    // whatever box it raised, so that the test fails instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
    user.join();
    while (!done) test::answer_folder_dialog(std::nullopt, done);
    ui.join();
    return shown;
}

// The dialog runs on a thread without COM of its own: the service initialises it.
TEST(SystemFolderDialog, TheConfirmedFolderIsTheAnswerAndCancelIsNone) {
    TempDir dir;
    const fs::path chosen = dir / "Apps" / "Chosen";
    fs::create_directories(chosen);

    Shown confirmed = show_and_answer(chosen);
    ASSERT_EQ(confirmed.answer.kind, FolderDialogAnswer::Kind::Chosen) << confirmed.answer.error.text();
    EXPECT_TRUE(confirmed.answer.folder.is_absolute()) << confirmed.answer.folder;
    EXPECT_TRUE(fs::equivalent(confirmed.answer.folder, chosen)) << confirmed.answer.folder;

    Shown cancelled = show_and_answer(std::nullopt);
    EXPECT_EQ(cancelled.answer.kind, FolderDialogAnswer::Kind::Cancelled) << cancelled.answer.error.text();
    EXPECT_TRUE(cancelled.answer.folder.empty());
}

// No folder is set: the dialog opens where a dialog given nothing opens (the folder it remembers
// for the user, or the system's default), whatever the caller's working directory. Answered with
// ".", a dialog chooses the folder it shows.
TEST(SystemFolderDialog, OpensWhereADialogGivenNothingOpens) {
    const fs::path plain = test::folder_a_plain_dialog_opens_at();
    ASSERT_FALSE(plain.empty()) << "a plain dialog could not be shown";
    TempDir dir;
    const fs::path working = dir / path_from_utf8("柏舟AI 安装");
    fs::create_directories(working);
    const fs::path before = fs::current_path();
    fs::current_path(working);
    Shown shown = show_and_answer(fs::path(L"."));
    fs::current_path(before);
    ASSERT_EQ(shown.answer.kind, FolderDialogAnswer::Kind::Chosen) << shown.answer.error.text();
    EXPECT_TRUE(fs::equivalent(shown.answer.folder, plain))
        << path_to_utf8(shown.answer.folder) << " against " << path_to_utf8(plain);
}

// COM is released before the call returns, whichever way the dialog ended.
TEST(SystemFolderDialog, LeavesTheThreadWithoutCom) {
    VORPA_SKIP_UNDER_WINE("folder-dialog-apartment");
    TempDir dir;
    EXPECT_TRUE(show_and_answer(dir.path()).com_released);
    EXPECT_TRUE(show_and_answer(std::nullopt).com_released);
}

}  // namespace
}  // namespace vorpa::platform
