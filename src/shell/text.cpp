#include "shell/text.h"

#include <fmt/format.h>

#include "core/unicode_case.h"

namespace vorpa::shell {

namespace {

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string display_text(const std::filesystem::path& path) {
    return encode_utf8(decode_utf8_lossy(path.string()));
}

bool is_valid_text(std::string_view text) { return encode_utf8(decode_utf8_lossy(text)) == text; }

std::string trim_unicode_whitespace(std::string_view text) {
    std::u32string points = decode_utf8_lossy(text);
    std::size_t begin = 0;
    std::size_t end = points.size();
    while (begin < end && is_unicode_whitespace(points[begin])) ++begin;
    while (end > begin && is_unicode_whitespace(points[end - 1])) --end;
    if (begin == 0 && end == points.size()) return std::string(text);
    // Cut on the original bytes so that the inner text stays exactly as it was.
    std::size_t lead = encode_utf8(std::u32string_view(points).substr(0, begin)).size();
    std::size_t tail = encode_utf8(std::u32string_view(points).substr(end)).size();
    return std::string(text.substr(lead, text.size() - lead - tail));
}

std::string semver_text(const SemVer& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace vorpa::shell
