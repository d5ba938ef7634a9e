#include "shell/text.h"
#include "core/path_text.h"

#include <fmt/format.h>

#include "core/unicode_case.h"

namespace vorpa::shell {

std::string display_text(const std::filesystem::path& path) {
    return utf8_lossy(path_to_utf8(path));
}

std::string trim_unicode_whitespace(std::string_view text) {
    const std::u32string points = decode_utf8_lossy(text);
    const std::u32string_view all(points);
    const std::u32string_view kept = trim_white_space(all);
    if (kept.size() == all.size()) return std::string(text);
    // Cut on the original bytes so that the inner text stays exactly as it was.
    const std::size_t begin = static_cast<std::size_t>(kept.data() - all.data());
    std::size_t lead = encode_utf8(all.substr(0, begin)).size();
    std::size_t tail = encode_utf8(all.substr(begin + kept.size())).size();
    return std::string(text.substr(lead, text.size() - lead - tail));
}

}  // namespace vorpa::shell
