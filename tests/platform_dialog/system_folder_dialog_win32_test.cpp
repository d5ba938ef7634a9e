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

Shown show_and_answer(const std::optional<fs::path>& start, const std::optional<fs::path>& typed) {
    Shown shown;
    std::atomic<bool> done{false}, stop{false};
    std::thread user([&] { test::answer_folder_dialog(typed, stop); });
    std::thread ui([&] {
        shown.answer = show_system_folder_dialog(start);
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
    const fs::path start = dir / "Apps";
    const fs::path chosen = start / "Chosen";
    fs::create_directories(chosen);

    Shown confirmed = show_and_answer(start, chosen);
    ASSERT_EQ(confirmed.answer.kind, FolderDialogAnswer::Kind::Chosen) << confirmed.answer.error.text();
    EXPECT_TRUE(confirmed.answer.folder.is_absolute()) << confirmed.answer.folder;
    EXPECT_TRUE(fs::equivalent(confirmed.answer.folder, chosen)) << confirmed.answer.folder;

    Shown cancelled = show_and_answer(start, std::nullopt);
    EXPECT_EQ(cancelled.answer.kind, FolderDialogAnswer::Kind::Cancelled) << cancelled.answer.error.text();
    EXPECT_TRUE(cancelled.answer.folder.empty());
}

// The dialog opens at the start folder, one with a Chinese name included: a folder name typed
// without its path is taken inside the folder the dialog shows. Two start folders in turn, each
// with a subfolder whose name the other lacks, so that neither the dialog's default folder nor
// the one it showed last can pass for the start folder; the second written with "/".
TEST(SystemFolderDialog, OpensAtTheStartFolder) {
    TempDir dir;
    const std::pair<const char*, const char*> cases[] = {{"柏舟AI 安装", "第一个"}, {"程序/第二层", "第二个"}};
    for (const auto& [start_name, inner_name] : cases) {
        const fs::path start = dir / path_from_utf8(start_name);
        const fs::path inner = start / path_from_utf8(inner_name);
        fs::create_directories(inner);
        Shown shown = show_and_answer(start, path_from_utf8(inner_name));
        ASSERT_EQ(shown.answer.kind, FolderDialogAnswer::Kind::Chosen) << shown.answer.error.text() << " for " << start_name;
        EXPECT_TRUE(fs::equivalent(shown.answer.folder, inner)) << path_to_utf8(shown.answer.folder) << " for " << start_name;
    }
}

// COM is released before the call returns, whichever way the dialog ended.
TEST(SystemFolderDialog, LeavesTheThreadWithoutCom) {
    VORPA_SKIP_UNDER_WINE("folder-dialog-apartment");
    TempDir dir;
    EXPECT_TRUE(show_and_answer(dir.path(), dir.path()).com_released);
    EXPECT_TRUE(show_and_answer(dir.path(), std::nullopt).com_released);
}

}  // namespace
}  // namespace vorpa::platform
