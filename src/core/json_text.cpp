/*
 * Appends JSON strings and byte arrays to a caller's buffer, leaving what it already holds in
 * place.
 */
#include "core/json_text.h"

#include <fmt/format.h>

#include "core/unicode_case.h"

namespace vorpa::json {

void append_json_string(std::string& out, std::string_view text) {
    const std::string valid = utf8_lossy(text);
    out += '"';
    for (char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Without the cast, UTF-8 bytes from 0x80 up could be negative where char is
                // signed and be escaped as controls.
                if (static_cast<unsigned char>(c) < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                else out += c;
        }
    }
    out += '"';
}

void append_json_bytes(std::string& out, std::string_view bytes) {
    out += '[';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ',';
        // Going through unsigned char first makes byte 0xFF print as 255, not as a sign-extended
        // 4294967295.
        out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    }
    out += ']';
}

}  // namespace vorpa::json
