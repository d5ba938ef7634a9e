#pragma once
// Texts the shell shows or reads back from the window.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/semver.h"

namespace vorpa::shell {

// A path as display text: invalid sequences become U+FFFD.
std::string display_text(const std::filesystem::path& path);
// The text without Unicode white space at either end.
std::string trim_unicode_whitespace(std::string_view text);

}  // namespace vorpa::shell
