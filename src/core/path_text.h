#pragma once
// The two crossings between text and paths. All text in the installer is UTF-8; a path is the
// system's own form (bytes here, UTF-16 on Windows). std::filesystem::path(std::string) and
// path::string() read and write the ANSI code page on Windows, which garbles every name outside
// it (a Chinese user folder on a Western system, or any UTF-8 text on a Chinese one): text
// becomes a path, and a path becomes text, only through these two.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorpa {

// UTF-8 text to a path. Where paths are bytes the bytes pass unchanged; where they are UTF-16
// an invalid sequence becomes U+FFFD.
std::filesystem::path path_from_utf8(std::string_view text);

// A path to UTF-8 text. Where paths are bytes the bytes pass unchanged; where they are UTF-16
// an unpaired surrogate becomes U+FFFD.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace vorpa
