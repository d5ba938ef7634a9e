#pragma once
// The facts about the product and its installation that every area names: program and updater
// names, the product id and display name, the uninstall key, and the names of the files this
// installer keeps in an install directory or a work directory. One definition each, here.
#include <array>
#include <string_view>

namespace vorpa {

// The product's program, relative to the install directory.
inline constexpr std::string_view kProgramName = "vorpa.exe";
// The updater, and the pending update it leaves for itself to apply at the next start.
inline constexpr std::string_view kUpdaterPath = "resources/update/update.exe";
inline constexpr std::string_view kPendingUpdatePath = "resources/update/update.exe.new";

inline constexpr std::string_view kProductId = "com.baizhou.vorpa";
inline constexpr std::string_view kDisplayName = "柏舟AI";
inline constexpr std::string_view kPublisher = "baizhou";

// The current user's uninstall key and the subkeys this installer (or an earlier release) wrote.
inline constexpr std::string_view kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
inline constexpr std::string_view kUninstallKey = "com.baizhou.vorpa.Setup";
// The two above joined, as a path below the current user's hive.
inline constexpr std::string_view kUninstallKeyPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.baizhou.vorpa.Setup";
inline constexpr std::array<std::string_view, 2> LEGACY_UNINSTALL_KEYS = {"com.baizhou.vorpa", "柏舟AI"};

// Files of an install directory that belong to the installer rather than to the release.
inline constexpr std::string_view kTransactionLockName = ".vorpa-updater-transaction.lock";
inline constexpr std::string_view kRecoveryMarkerName = ".vorpa-setup-in-progress";
inline constexpr std::string_view kOwnedFilesName = ".vorpa-install-owned.json";
inline constexpr std::string_view kUninstallProgramName = "uninstall.exe";
// The program files whose presence marks an installation, probed in this order.
inline constexpr std::array<std::string_view, 2> PROGRAM_MARKER_FILES = {kProgramName, kOwnedFilesName};

// The maintenance copy in the installer data directory, and its name while it is staged.
inline constexpr std::string_view kMaintenanceProgramName = "VorpaSetup.exe";
inline constexpr std::string_view kStagedMaintenanceName = "maintenance.exe";

// Every file name a task's work directory may hold, in clean-up order.
inline constexpr std::array<std::string_view, 5> JOB_DIR_FILES = {
    "application.part", "MicrosoftEdgeWebview2Setup.exe", "desktop.lnk", kStagedMaintenanceName, "ready",
};

}  // namespace vorpa
