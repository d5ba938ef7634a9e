#include "platform/data_dirs.h"

#include "core/environment_text.h"
#include "core/path_text.h"
#include "core/unicode_case.h"

#include <fmt/format.h>

#include "platform/file.h"

namespace vorpa::platform {

Result<std::filesystem::path> local_app_data_dir() {
    // The variable itself, as the installer has always read it (not the known folder); the
    // POSIX stand-in reads the same variable, which the demo and the tests set.
    auto value = environment_text("LOCALAPPDATA");
    if (!value) return fail("无法定位 LocalAppData");
    std::filesystem::path path = path_from_utf8(*value);
    if (!path.is_absolute()) return fail("LocalAppData 目录无效");
    return path;
}

Result<std::filesystem::path> installer_data_dir() {
    VORPA_ASSIGN_OR_RETURN(auto base, local_app_data_dir());
    return base / "VorpaInstaller";
}

Status check_installer_data_dir(const std::filesystem::path& dir) {
    auto type = entry_type(dir);
    if (!type) return fail(fmt::format("无法检查安装维护目录 {}：{}", utf8_lossy(path_to_utf8(dir)), type.error().text()));
    if (*type == EntryType::Link)
        return fail(fmt::format("安装维护目录 {} 是链接或重解析点，已停止，未做任何更改；请删除该链接后重试",
                                utf8_lossy(path_to_utf8(dir))));
    return {};
}

}  // namespace vorpa::platform
