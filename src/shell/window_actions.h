#pragma once
// The window's side actions: title-bar close, minimise and move; the log folder; the agreement
// pages in the browser; the folder picker; the choice among registered installations and the
// installed version shown beside it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/semver.h"
#include "shell/installer_window.h"
#include "shell/shell_services.h"

namespace vorpa::shell {

namespace fs = std::filesystem;

inline constexpr const char* kAgreementThreadName = "vorpa-open-agreement";
inline constexpr const char* kVersionProbeThreadName = "vorpa-installed-version";
inline constexpr const char* kAgreementPath = "/service/template/displayContent.php";

// Set while a link is being opened and for 500 ms after the attempt's result.
using LinkGuard = std::shared_ptr<std::atomic<bool>>;
struct LinkGuards {
    LinkGuard licence = std::make_shared<std::atomic<bool>>(false);
    LinkGuard privacy = std::make_shared<std::atomic<bool>>(false);
};

// The address of the user licence (page 0) or the privacy policy (any other page).
std::string agreement_address(const std::string& web_origin, std::uint8_t page);

// Handlers bound by main, on the UI thread.
void on_close_window(const WeakInstallerWindow& weak);
void on_minimize_window(const WeakInstallerWindow& weak);
void on_drag_window(const WeakInstallerWindow& weak);
void on_view_log(const ShellServices& services);
void on_open_agreement(const LinkGuards& guards, const WeakInstallerWindow& weak,
                       const std::shared_ptr<const ShellServices>& services, std::uint8_t page);
void on_browse_install_dir(const WeakInstallerWindow& weak, const ShellServices& services);

// The result of a browser launch, on the UI thread.
void apply_open_result(InstallerWindow& window, const LinkGuard& guard, const std::string& address, bool success);

// Fills the installations list, selects the current directory (the row count, no row, when it
// is not listed)
// and binds the row choice to a handler that owns the list.
void show_existing_installs(const std::shared_ptr<InstallerWindow>& window,
                            const std::shared_ptr<const ShellServices>& services,
                            const std::vector<fs::path>& dirs, const fs::path& current);
void on_select_existing_install(const std::vector<fs::path>& dirs, const WeakInstallerWindow& weak,
                                const std::shared_ptr<const ShellServices>& services, std::int32_t row);

// Reads the product version of the directory on a "vorpa-installed-version" thread and shows it
// while the window still names that directory and shows no version yet.
void start_installed_version_probe(const WeakInstallerWindow& weak, const std::shared_ptr<const ShellServices>& services,
                                   const fs::path& dir);
void apply_installed_version(InstallerWindow& window, const fs::path& dir, const SemVer& version);

}  // namespace vorpa::shell
