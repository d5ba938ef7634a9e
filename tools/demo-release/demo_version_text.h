#pragma once
// The version the demo product shows: the ProductVersion of its own program file, under the rule
// the installer reads it with, so that the window shows what the installer reports.
#include <string>

#include "platform/file.h"
#include "platform/system_queries.h"

namespace vorpa::demo {

inline std::string own_version_text() {
    auto exe = platform::current_executable_path();
    if (!exe) return "版本未知";
    auto text = platform::read_product_version(*exe);
    if (!text) return text.error();
    auto version = platform::installed_version_from_text(*text);
    if (!version) return version.error();
    std::string result = "版本 " + std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
                         std::to_string(version->patch);
    if (!version->pre_release.empty()) result += "-" + version->pre_release;
    return result;
}

}  // namespace vorpa::demo
