#include "shell/window_actions.h"

#include <chrono>
#include <optional>

#include "core/control_characters.h"
#include "core/path_text.h"
#include "platform/data_dirs.h"
#include "platform/file.h"
#include "shell/no_throw.h"
#include "shell/text.h"

namespace vorpa::shell {

namespace {
using namespace std::chrono_literals;
constexpr auto kLinkGuardDelay = 500ms;
}  // namespace

std::string agreement_address(const std::string& web_origin, std::uint8_t page) {
    return web_origin + kAgreementPath + (page != 0 ? "?file=privacy" : "?file=service");
}

void on_close_window(const WeakInstallerWindow& weak) {
    // The close-request handler decides, exactly as for the system's close command.
    if (auto window = weak.upgrade()) window->request_window_close();
}

void on_minimize_window(const WeakInstallerWindow& weak) {
    if (auto window = weak.upgrade()) window->set_window_minimized(true);
}

void on_drag_window(const WeakInstallerWindow& weak) {
    if (auto window = weak.upgrade()) window->start_system_move();
}

void on_view_log(const ShellServices& services) {
    auto dir = platform::installer_data_dir();
    if (!dir) return;
    (void)platform::create_directories(*dir);
    // Nothing is shown when the file manager cannot be started.
    (void)services.open_folder(*dir);
}

void apply_open_result(InstallerWindow& window, const LinkGuard& guard, const std::string& address, bool success) {
    // Without a timer the guard stays set.
    (void)window.ui_thread()->start_single_shot_timer(kLinkGuardDelay, [guard] { guard->store(false); });
    if (!success && window.window_holds_component() && !window.get_busy() && !window.get_show_result())
        window.invoke_show_link_hint(address);
}

void on_open_agreement(const LinkGuards& guards, const WeakInstallerWindow& weak,
                       const std::shared_ptr<const ShellServices>& services, std::uint8_t page) {
    Result<std::string> origin = services->web_origin();
    if (!origin) {
        // A bad setting has no address to offer for copying: the result area names the setting.
        auto window = weak.upgrade();
        if (window && !window->get_busy() && !window->get_show_result()) {
            window->set_failed(true);
            window->set_status_text(escape_control_characters(origin.error()));
        }
        return;
    }
    const std::string address = agreement_address(*origin, page);
    const LinkGuard& guard = page != 0 ? guards.privacy : guards.licence;
    if (guard->exchange(true)) return;  // in progress, or ended less than 500 ms ago

    auto spawned = services->spawn_thread(kAgreementThreadName, [address, weak, guard, services] {
        bool success = false;
        try {
            success = services->open_address(address).ok();
        } catch (...) {
            // counts as a failed launch
        }
        // When the event loop has ended the guard stays set; nothing else depends on it.
        (void)weak.post(no_throw([guard, address, success](InstallerWindow& window) {
            apply_open_result(window, guard, address, success);
        }));
    });
    if (spawned) return;
    guard->store(false);
    if (auto window = weak.upgrade()) window->invoke_show_link_hint(address);
}

void on_browse_install_dir(const WeakInstallerWindow& weak, const ShellServices& services) {
    std::optional<fs::path> chosen = services.pick_folder();
    if (!chosen) return;
    if (auto window = weak.upgrade()) window->set_install_dir(display_text(*chosen));
}

void show_existing_installs(const std::shared_ptr<InstallerWindow>& window,
                            const std::shared_ptr<const ShellServices>& services, const std::vector<fs::path>& dirs,
                            const fs::path& current) {
    std::vector<std::string> texts;
    texts.reserve(dirs.size());
    std::optional<std::int32_t> selected;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        texts.push_back(display_text(dirs[i]));
        if (!selected && dirs[i] == current) selected = static_cast<std::int32_t>(i);
    }
    window->set_existing_installs(texts);
    // An unlisted current directory selects no row (the row count): the picker then shows an
    // empty field rather than an installation that the buttons would not act on.
    window->set_selected_install(selected.value_or(static_cast<std::int32_t>(dirs.size())));
    window->on_select_existing_install(no_throw([dirs, weak = as_weak(window), services](std::int32_t row) {
        on_select_existing_install(dirs, weak, services, row);
    }));
}

void on_select_existing_install(const std::vector<fs::path>& dirs, const WeakInstallerWindow& weak,
                                const std::shared_ptr<const ShellServices>& services, std::int32_t row) {
    if (row < 0 || static_cast<std::size_t>(row) >= dirs.size()) return;
    auto window = weak.upgrade();
    if (!window) return;
    const fs::path& dir = dirs[static_cast<std::size_t>(row)];
    const std::string text = display_text(dir);
    window->set_selected_install(row);
    window->set_target_dir(text);
    window->set_install_dir(text);
    window->set_installed_version("");
    // A registered directory is taken as installed without checking.
    window->set_app_installed(true);
    start_installed_version_probe(weak, services, dir);
}

void start_installed_version_probe(const WeakInstallerWindow& weak, const std::shared_ptr<const ShellServices>& services,
                                   const fs::path& dir) {
    (void)services->spawn_thread(kVersionProbeThreadName, [weak, services, dir] {
        try {
            auto version = services->installed_app_version(dir);
            if (!version || !*version) return;
            (void)weak.post(no_throw([dir, found = **version](InstallerWindow& window) {
                apply_installed_version(window, dir, found);
            }));
        } catch (...) {
            // The version stays empty.
        }
    });
}

void apply_installed_version(InstallerWindow& window, const fs::path& dir, const SemVer& version) {
    // A probe that finishes after the user chose another installation, or after a task result
    // set the version, changes nothing.
    if (!window.get_app_installed() || !window.get_installed_version().empty()) return;
    if (path_from_utf8(window.get_target_dir()) != dir) return;
    window.set_installed_version(semver_text(version));
}

}  // namespace vorpa::shell
