/*
 * Converts between UTF-8 and UTF-16 by way of code points. The two readers of UTF-16 share one
 * decoder and differ only in what an unpaired surrogate does to the result. The two writers both
 * split code points above U+FFFF into surrogate pairs, one emitting low-byte-first bytes and the
 * other whole units.
 */
#include "core/utf16.h"

#include "core/little_endian.h"
#include "core/unicode_case.h"

namespace vorpa {
namespace {

void append_utf8(std::string& out, char32_t c) {
    char32_t one[1] = {c};
    out += encode_utf8(std::u32string_view(one, 1));
}

std::optional<std::string> decode(std::u16string_view units, bool lossy) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        // A high surrogate counts only with a low one right behind it; the length test keeps one
        // at the very end from reading past the view.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            if (!lossy) return std::nullopt;
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

}  // namespace

std::string utf8_to_utf16le(std::string_view utf8) {
    std::string out;
    auto put = [&out](char16_t unit) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    };
    for (char32_t c : decode_utf8_lossy(utf8)) {
        if (c >= 0x10000) {
            // The subtraction leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, hence
            // D83D and DE00.
            c -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (c >> 10)));
            put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            put(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    for (char32_t c : decode_utf8_lossy(utf8)) {
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

// decode comes back empty only when lossy is false, so the dereference has a value here.
std::string utf16_to_utf8_lossy(std::u16string_view units) { return *decode(units, true); }

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units) { return decode(units, false); }

std::u16string utf16le_units(std::string_view bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(le16(bytes, 2 * i));
    return units;
}

}  // namespace vorpa
