#include "core/control_characters.h"

#include <fmt/format.h>

namespace vorpa {

namespace {

// The marks, embeddings, overrides and isolates that reorder the text around them where it is
// shown (a name could make the rest of a message read backwards) and are themselves invisible.
bool is_direction_format(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = [&](std::size_t n) {
            return i + n < text.size() ? static_cast<unsigned char>(text[i + n]) : 0u;
        };
        // Two-byte sequences: the C1 controls U+0080 to U+009F (NEL among them) and U+061C.
        if (byte >= 0xC2 && byte <= 0xDF && is_continuation(next(1))) {
            const char32_t c = ((byte & 0x1Fu) << 6) | (next(1) & 0x3Fu);
            if (c <= 0x9F || is_direction_format(c)) {
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                ++i;
                continue;
            }
        }
        // Three-byte sequences of the General Punctuation block (E2 80 80 to E2 81 BF): the line
        // and paragraph separators U+2028 and U+2029, which a text layout breaks at, and the
        // direction marks.
        if (byte == 0xE2 && (next(1) == 0x80 || next(1) == 0x81) && is_continuation(next(2))) {
            const char32_t c = 0x2000 | ((next(1) & 0x3Fu) << 6) | (next(2) & 0x3Fu);
            if (c == 0x2028 || c == 0x2029 || is_direction_format(c)) {
                out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                i += 2;
                continue;
            }
        }
        if (byte == '\n') {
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
