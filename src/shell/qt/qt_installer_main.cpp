#include "shell/qt/qt_installer_main.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "platform/folder_dialog.h"
#include "shell/startup.h"

namespace vorpa::shell {

std::optional<std::filesystem::path> pick_folder_with_dialog(const WeakInstallerWindow& weak) {
    // The system's own dialog where there is one; the window's own where there is none.
    platform::FolderDialogAnswer answer = platform::show_system_folder_dialog();
    switch (answer.kind) {
    case platform::FolderDialogAnswer::Kind::Chosen:
        return std::move(answer.folder);
    case platform::FolderDialogAnswer::Kind::NoSystemDialog:
        if (auto window = weak.upgrade())
            return pick_folder_in_window(*window);
        return std::nullopt;
    case platform::FolderDialogAnswer::Kind::Cancelled:
    case platform::FolderDialogAnswer::Kind::Failed:
        break;
    }
    return std::nullopt;
}

Result<InstallerSession> open_installer_window(int& argc, char** argv, const LaunchMode& mode,
                                               std::shared_ptr<ShellServices> services) {
    InstallerSession session;
    VORPA_ASSIGN_OR_RETURN(session.toolkit, start_ui_toolkit(argc, argv));
    VORPA_ASSIGN_OR_RETURN(session.window, create_installer_window());
    services->pick_folder = [weak = as_weak(session.window)] { return pick_folder_with_dialog(weak); };
    session.installer_state = std::make_shared<InstallerState>();

    const auto& window = session.window;
    fill_window_for_launch_mode(window, mode, services);
    const TaskControl control{as_weak(window), session.installer_state, services};
    register_window_callbacks(*window, control, mode.kind != LaunchMode::Kind::Install);
    VORPA_TRY(window->show_window());
    window->set_event_hook([weak = as_weak(window)](InputEventKind event) {
        try {
            update_focus_visible(weak, event);
        } catch (...) {
            // the event still goes on to the window
        }
    });
    window->centre_window();
    return session;
}

namespace {

int report_error(const std::string& message) {
    std::fprintf(stderr, "Error: %s\n", message.c_str());
    return 1;
}

int run(int argc, char** argv) {
    // No setting is read here: a bad one is reported by the task or the link that needs it, so
    // it never blocks the uninstall hand-off or the maintenance page.
    const CommandLine command_line = read_command_line(argc, argv);
    const LaunchMode mode = decide_launch_mode(system_launch_facts(command_line));
    if (mode.kind == LaunchMode::Kind::Exit) return 0;

    auto session = open_installer_window(argc, argv, mode, system_shell_services());
    if (!session) return report_error(session.error());
    if (auto ran = session->window->run_event_loop(); !ran) return report_error(ran.error());
    return 0;
}

}  // namespace

int run_installer(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return report_error(e.what());
    } catch (...) {
        return report_error("unknown failure");
    }
}

}  // namespace vorpa::shell
