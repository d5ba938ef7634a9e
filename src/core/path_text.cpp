#include "core/path_text.h"

#include "core/utf16.h"

namespace vorpa {
namespace {

namespace fs = std::filesystem;

// Converted by our own UTF-8 and UTF-16 code rather than the library's, which throws on an
// invalid sequence. Char is the path's own character type: char here, wchar_t on Windows.
template <class Char>
std::basic_string<Char> native_from_utf8(std::string_view text) {
    if constexpr (sizeof(Char) == sizeof(char16_t)) {
        const std::u16string units = utf8_to_utf16(text);
        return std::basic_string<Char>(units.begin(), units.end());
    } else {
        return std::basic_string<Char>(text.begin(), text.end());
    }
}

template <class Char>
std::string utf8_from_native(const std::basic_string<Char>& native) {
    if constexpr (sizeof(Char) == sizeof(char16_t)) {
        return utf16_to_utf8_lossy(std::u16string(native.begin(), native.end()));
    } else {
        return std::string(native.begin(), native.end());
    }
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) {
    return fs::path(native_from_utf8<fs::path::value_type>(text));
}

std::string path_to_utf8(const std::filesystem::path& path) { return utf8_from_native(path.native()); }

}  // namespace vorpa
