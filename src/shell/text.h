#pragma once
// Texts the shell shows or reads back from the window.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/semver.h"

namespace vorpa::shell {

// A path as display text: invalid sequences become U+FFFD.
std::string display_text(const std::filesystem::path& path);
// Whether the text is valid UTF-8.
bool is_valid_text(std::string_view text);
// The text without Unicode white space at either end.
std::string trim_unicode_whitespace(std::string_view text);
// major.minor.patch, then "-" and the pre-release and "+" and the build when present.
std::string semver_text(const SemVer& version);

}  // namespace vorpa::shell
