#pragma once
// Absolute paths written in tests as POSIX text ("/home/u/Vorpa"), in the system's own form: as
// they stand here; on Windows on drive C: with backslashes ("C:\home\u\Vorpa"), since a path
// without a drive is not absolute there.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/path_text.h"

namespace vorpa::test {

inline std::string system_path_text(std::string_view posix) {
#ifdef _WIN32
    std::string text = "C:" + std::string(posix);
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
#else
    return std::string(posix);
#endif
}

inline std::filesystem::path system_path(std::string_view posix) { return path_from_utf8(system_path_text(posix)); }

}  // namespace vorpa::test
