#pragma once
// What main does to the window once it exists: the page for the launch mode, the callback
// bindings, and the focus indication hook.
#include <filesystem>
#include <memory>
#include <optional>

#include "shell/installer_window.h"
#include "shell/launch_mode.h"
#include "shell/shell_services.h"
#include "shell/task_control.h"

namespace vorpa::shell {

namespace fs = std::filesystem;

inline constexpr const char* kSetupVersion = "0.1.1.0";
inline constexpr const char* kNoRegistrationMessage = "未找到当前用户的 Vorpa 安装登记";
inline constexpr const char* kMaintenanceStatusMessage = "将移除受管程序文件，保留录音和设置";

// The maintenance (uninstall) page for the directory; without one, the missing registration.
void show_maintenance_page(InstallerWindow& window, const std::optional<fs::path>& dir);

// setup_version, then the page of the launch mode (never Exit).
void fill_window_for_launch_mode(const std::shared_ptr<InstallerWindow>& window, const LaunchMode& mode,
                                 const std::shared_ptr<const ShellServices>& services);

// Binds every window callback but select_existing_install to its shell handler, in a fixed
// order; the close request goes to on_close_requested.
void register_window_callbacks(InstallerWindow& window, const TaskControl& control, bool not_install_mode);

// The window-event hook: Tab shows keyboard focus, a mouse press or a touch hides it.
void update_focus_visible(const WeakInstallerWindow& weak, InputEventKind event);

}  // namespace vorpa::shell
