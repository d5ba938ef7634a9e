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

// The installer data directory is a root the installer owns: its log, its lock, its work
// directories and its maintenance copy are written there. A link or other reparse point at that
// name would send them into whatever folder it stands for (the user's documents), so it is
// refused with "安装维护目录 {} 是链接或重解析点，已停止，未做任何更改；请删除该链接后重试"
// ("无法检查安装维护目录 {}：{}" when the name cannot be read). A missing directory passes; the
// way to it may pass through links of the system's own, as LOCALAPPDATA itself may be one.
Status check_installer_data_dir(const std::filesystem::path& dir);

}  // namespace vorpa::platform
