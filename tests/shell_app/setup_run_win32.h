#pragma once
// VorpaSetup.exe, the one file a user downloads, copied alone into an empty folder and started
// from there as a child of the test, on the test's display (Windows only).
#include <gtest/gtest.h>

#include <windows.h>

#include <QImage>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/path_text.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "shell/launch_mode.h"
#include "support/process_end.h"
#include "support/program_window_win32.h"
#include "support/temp_dir.h"

namespace vorpa::test {

namespace fs = std::filesystem;

inline const fs::path kSetupProgram = VORPA_SETUP_PROGRAM;
inline const fs::path kArtifacts = VORPA_TEST_ARTIFACT_DIR;

inline void save_artifact(const QImage& shot, const char* name) {
    fs::create_directories(kArtifacts);
    EXPECT_TRUE(shot.save(QString::fromStdString(path_to_utf8(kArtifacts / name)))) << name;
}

inline bool registered() {
    return platform::open_registry_key(platform::RegistryHive::CurrentUser, shell::kUninstallKeyPath).ok();
}

struct FoundWindow {
    HWND handle = nullptr;
    DWORD process = 0;
};

inline BOOL CALLBACK find_process_window(HWND window, LPARAM found_address) {
    auto* found = reinterpret_cast<FoundWindow*>(found_address);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != found->process || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
    found->handle = window;
    return FALSE;
}

// The program alone in a folder of its own (download/), on its own display with a user of its
// own: LOCALAPPDATA in a temporary directory. The registry's current user is the test prefix's
// own; no test of this program registers an install in it.
struct SetupRun {
    TempDir dir;
    EnvGuard local{"LOCALAPPDATA", (dir / "local").string()};
    const fs::path program = dir / "download" / "VorpaSetup.exe";
    std::optional<platform::Process> process;
    HWND window = nullptr;

    SetupRun() {
        fs::create_directories(dir / "local");
        fs::create_directories(dir / "download");
        fs::copy_file(kSetupProgram, program);
    }

    ~SetupRun() {
        // A run that failed half-way leaves no program behind.
        if (process && process->is_open() && !ended()) {
            HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, process->id());
            if (handle) {
                TerminateProcess(handle, 1);
                CloseHandle(handle);
            }
        }
    }

    bool ended() {
        auto status = process->try_wait();
        return !status || status->has_value();
    }

    // Starts the program and waits for its window to show (the limit only ends a hang).
    void start(std::vector<std::string> arguments) {
        ASSERT_FALSE(registered()) << "the test prefix's user has a registration: a test left it";
        auto started = platform::start_process(program, {.arguments = std::move(arguments),
                                                         .working_directory = program.parent_path()});
        ASSERT_TRUE(started) << started.error().text();
        process = std::move(*started);
        FoundWindow found{nullptr, process->id()};
        for (int i = 0; i < 12000 && !found.handle && !ended(); ++i) {
            EnumWindows(&find_process_window, reinterpret_cast<LPARAM>(&found));
            if (!found.handle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(found.handle, nullptr) << "no window of the program showed";
        window = found.handle;
    }

    RECT rect() const {
        RECT r{};
        GetWindowRect(window, &r);
        return r;
    }

    // The whole window as the screen shows it once the predicate holds for it (the first frame
    // drawn), kept as the artifact `name`.
    template <typename Drawn>
    void screen_once(const char* name, Drawn drawn, QImage& shot) {
        auto whole = [](const QImage& s) { return s.width() >= 600 && s.height() >= 450; };
        for (int i = 0; i < 12000; ++i) {
            shot = grab_screen(rect());
            if (whole(shot) && drawn(shot)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        save_artifact(shot, name);
        ASSERT_TRUE(whole(shot)) << shot.width() << " x " << shot.height();
    }

    // The title bar's close button asks the window to close: the program ends with status 0.
    void close() {
        ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
        auto code = exit_code_when_ended(*process);
        ASSERT_TRUE(code) << "the program did not end";
        EXPECT_EQ(*code, 0u);
    }
};

}  // namespace vorpa::test
