#pragma once
// The program's start-up on the Qt toolkit (no toolkit types here): main calls run_installer;
// tests and the start-up benchmark drive the steps before the event loop themselves.
#include <memory>

#include "core/result.h"
#include "shell/installer_main.h"
#include "shell/installer_window.h"
#include "shell/launch_mode.h"
#include "shell/qt/qt_installer_window.h"
#include "shell/shell_services.h"
#include "shell/task_control.h"

namespace vorpa::shell {

struct InstallerSession {
    std::unique_ptr<UiToolkit> toolkit;
    std::shared_ptr<InstallerWindow> window;
    std::shared_ptr<InstallerState> installer_state;
};

// Starts the toolkit and creates, fills, binds, shows and centres the window for a launch mode
// other than Exit. Fails with the toolkit's message. argc and argv must outlive the session.
Result<InstallerSession> open_installer_window(int& argc, char** argv, const LaunchMode& mode,
                                               std::shared_ptr<ShellServices> services);

// The folder picker of the browse button: the system's folder dialog, or the window's own where
// the system has none, neither given a folder to open at. None when cancelled or when a step
// fails.
std::optional<std::filesystem::path> pick_folder_with_dialog(const WeakInstallerWindow& weak);

// main: 0 after the window closed or after the hand-off; 1 with "Error: " and the message on
// standard error when the toolkit fails.
int run_installer(int argc, char** argv);

}  // namespace vorpa::shell
