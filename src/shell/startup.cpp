/*
 * Prepares a new window for the way the program was launched and connects its controls to the
 * shell's actions. Filling comes first and picks the install page or the maintenance page; the
 * handlers are registered afterwards and share one TaskControl. A separate function keeps the
 * focus mark in step with the user's input.
 */
#include "shell/startup.h"
#include "core/control_characters.h"
#include "core/path_text.h"
#include "core/product.h"

#include "platform/data_dirs.h"
#include "platform/path_checks.h"
#include "shell/no_throw.h"
#include "shell/text.h"
#include "shell/window_actions.h"

namespace vorpa::shell {

// No directory and a directory with empty display text end the same way: the no-registration
// message and both fields empty.
void show_maintenance_page(InstallerWindow& window, const std::optional<fs::path>& dir) {
    window.set_maintenance(true);
    const std::string text = dir ? display_text(*dir) : std::string();
    window.set_status_text(text.empty() ? kNoRegistrationMessage : kMaintenanceStatusMessage);
    window.set_install_dir(text);
    window.set_target_dir(text);
}

namespace {

// The first registered install wins over the default folder, so a new setup targets the place
// already in use.
void fill_install_page(const std::shared_ptr<InstallerWindow>& window, const std::shared_ptr<const ShellServices>& services) {
    std::vector<fs::path> installs = services->find_registered_installs();
    std::optional<fs::path> dir;
    if (!installs.empty()) {
        dir = installs.front();
    } else if (auto local = platform::local_app_data_dir()) {
        dir = *local / "Programs" / "Vorpa";
    }
    if (!dir) {
        // No registration and no usable LOCALAPPDATA: the user chooses a directory.
        window->set_custom_install(true);
        // Leaves early, so the directory fields, the installed flag and the list of installs stay
        // untouched.
        return;
    }
    const std::string text = display_text(*dir);
    window->set_target_dir(text);
    window->set_install_dir(text);
    // Links are followed, and only a file counts: a folder of that name or a failed lookup means
    // not installed.
    auto type = platform::entry_type_following(*dir / path_from_utf8(kProgramName));
    window->set_app_installed(type && *type == platform::EntryType::File);
    if (window->get_app_installed()) start_installed_version_probe(as_weak(window), services, *dir);
    show_existing_installs(window, services, installs, *dir);
}

}  // namespace

void fill_window_for_launch_mode(const std::shared_ptr<InstallerWindow>& window, const LaunchMode& mode,
                                 const std::shared_ptr<const ShellServices>& services) {
    window->set_setup_version(kSetupVersion);
    switch (mode.kind) {
        case LaunchMode::Kind::Install:
            fill_install_page(window, services);
            break;
        case LaunchMode::Kind::Maintain:
            show_maintenance_page(*window, mode.directory);
            break;
        case LaunchMode::Kind::Error:
            show_maintenance_page(*window, std::nullopt);
            // Must follow show_maintenance_page, which writes its own status text; in the other
            // order the launch error would be overwritten.
            window->set_status_text(escape_control_characters(mode.message));
            break;
        case LaunchMode::Kind::Exit:
            break;
    }
}

// The window stores these handlers, so they capture it weakly: a strong reference would make the
// window keep itself alive.
void register_window_callbacks(InstallerWindow& window, const TaskControl& control, bool not_install_mode) {
    const WeakInstallerWindow weak = control.weak_window;
    const auto services = control.services;
    window.on_browse_install_dir(no_throw([weak, services] { on_browse_install_dir(weak, *services); }));
    window.on_open_agreement(no_throw([guards = LinkGuards{}, weak, services](std::uint8_t page) {
        on_open_agreement(guards, weak, services, page);
    }));
    // not_install_mode is also true for an Error launch, not just for Maintain.
    window.on_confirm_action(no_throw([control, not_install_mode] { on_confirm_action(control, not_install_mode); }));
    window.on_open_app(no_throw([control] { on_open_app(control); }));
    window.on_cancel_task(no_throw([control] { on_cancel_task(control); }));
    window.on_retry_task(no_throw([control] { on_retry_task(control); }));
    window.on_view_log(no_throw([services] { on_view_log(*services); }));
    window.set_close_request_handler(no_throw([control] { return on_close_requested(control); }));
    window.on_minimize_window(no_throw([weak] { on_minimize_window(weak); }));
    window.on_close_window(no_throw([weak] { on_close_window(weak); }));
    window.on_drag_window(no_throw([weak] { on_drag_window(weak); }));
}

// Tab shows the focus mark and a mouse press or touch hides it. Other input leaves it alone, so
// typing after Tab keeps it visible.
void update_focus_visible(const WeakInstallerWindow& weak, InputEventKind event) {
    if (event == InputEventKind::Other) return;
    auto window = weak.upgrade();
    if (!window) return;
    window->set_focus_visible(event == InputEventKind::TabPress);
}

}  // namespace vorpa::shell
