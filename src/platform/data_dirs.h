#pragma once
// LOCALAPPDATA and the installer data directory VorpaInstaller under it.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vorpa::platform {

// LOCALAPPDATA: "无法定位 LocalAppData" when absent, "LocalAppData 目录无效" when not absolute.
Result<std::filesystem::path> local_app_data_dir();
// local_app_data_dir() / "VorpaInstaller"; only computed, never created.
Result<std::filesystem::path> installer_data_dir();

}  // namespace vorpa::platform
