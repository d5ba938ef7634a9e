#include "platform/data_dirs.h"

#include <cstdlib>

namespace vorpa::platform {

Result<std::filesystem::path> local_app_data_dir() {
    // The stand-in reads the same variable as Windows; the demo and the tests set it.
    const char* value = std::getenv("LOCALAPPDATA");
    if (!value) return fail("无法定位 LocalAppData");
    std::filesystem::path path(value);
    if (!path.is_absolute()) return fail("LocalAppData 目录无效");
    return path;
}

Result<std::filesystem::path> installer_data_dir() {
    VORPA_ASSIGN_OR_RETURN(auto base, local_app_data_dir());
    return base / "VorpaInstaller";
}

}  // namespace vorpa::platform
