#include "core/control_characters.h"

#include <fmt/format.h>

namespace vorpa {

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t n) {
            return i + n < text.size() ? static_cast<unsigned char>(text[i + n]) : 0u;
        };
        // C1 controls, U+0080 to U+009F, are the UTF-8 pairs C2 80 to C2 9F (NEL among them).
        if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            out += fmt::format("\\u{:04X}", next(1));
            ++i;
        } else if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            // U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR: E2 80 A8 and E2 80 A9.
            out += next(2) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            out += fmt::format("\\u{:04X}", byte);
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace vorpa
