#pragma once
// How the program was started: its own file name, the command line and the current user's
// registration decide whether it installs, maintains a directory, shows an error, or hands an
// uninstall.exe start over to the maintenance copy.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/product.h"
#include "core/result.h"
#include "deploy/registration_writer.h"
#include "deploy/target_checks.h"

namespace vorpa::shell {

namespace fs = std::filesystem;

using vorpa::kUninstallKeyPath;
using vorpa::kUninstallProgramName;
inline constexpr std::string_view kUninstallFromOption = "--uninstall-from";
inline constexpr std::string_view kUninstallOption = "--uninstall";
inline constexpr std::string_view kInstallLocationValue = "InstallLocation";
// The maintenance copy that each registration leaves, and its staged name.
using vorpa::kMaintenanceProgramName;
using vorpa::kStagedMaintenanceName;
inline constexpr std::string_view kUnregisteredDirMessage = "此目录没有当前用户的 Vorpa 卸载登记。";

struct LaunchMode {
    enum class Kind {
        Install,   // the home page (the default)
        Maintain,  // the uninstall page of `directory`; none when nothing is registered
        Error,     // the maintenance page without a directory, `message` as its status
        Exit,      // handed over to the maintenance copy: no window
    };
    Kind kind = Kind::Install;
    std::optional<fs::path> directory;
    std::string message;

    static LaunchMode install() { return {}; }
    static LaunchMode maintain(std::optional<fs::path> dir) { return {Kind::Maintain, std::move(dir), {}}; }
    static LaunchMode error(std::string message) { return {Kind::Error, std::nullopt, std::move(message)}; }
    static LaunchMode exit() { return {Kind::Exit, std::nullopt, {}}; }
};

// What the decision reads of the process and the system; main fills it with the real services.
struct LaunchFacts {
    std::optional<fs::path> executable;  // none when the executable's path cannot be read
    std::vector<std::string> arguments;  // the command line after the program name
    // InstallLocation of the current user's registration, none when there is none; an error
    // when the registration cannot be read at all.
    std::function<Result<std::optional<fs::path>>()> registered_location;
    std::function<bool(const fs::path&, const fs::path&)> same_install_dir;
    // The hand-off of a registered uninstall.exe start to the maintenance copy.
    std::function<Status(const fs::path& executable)> hand_off;
};

// Whether the running executable is named uninstall.exe (ASCII case ignored); false when its
// path is unknown or its name is not valid text.
bool runs_as_uninstall(const std::optional<fs::path>& executable);

LaunchMode decide_launch_mode(const LaunchFacts& facts);

// InstallLocation under the current user's com.baizhou.vorpa.Setup uninstall key, as stored;
// none when the key or the value is missing or the value is not text. A registration that
// cannot be read (a corrupt store, say) is "无法打开当前用户安装登记 {}" with its error, so
// that the maintenance page names the cause rather than a missing registration.
Result<std::optional<fs::path>> read_registered_install_location();

// Makes sure the maintenance copy VorpaSetup.exe exists in the installer data directory
// (restoring it from the running executable when missing) and starts it with "--uninstall"
// "--uninstall-from" and the executable's directory. The failure's message otherwise.
Status relaunch_from_maintenance_copy(const fs::path& executable);

}  // namespace vorpa::shell
