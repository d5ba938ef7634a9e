/*
 * Handles UTF-8 text by way of code points: decode_utf8_lossy turns bytes into code points, a step
 * works on those, and append_utf8 writes the bytes back. Case mapping looks each code point up in
 * the included tables through map_char. Malformed input does not stop a call but becomes U+FFFD,
 * so comparison keys, trimmed texts and the validity test all rest on the same decoder.
 */
#include "core/unicode_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vorpa {
namespace {

struct CaseEntry {
    char32_t code;
    std::uint8_t count;
    char32_t mapped[3];
};

#include "core/unicode_case_table.inc"

// Finds c by binary search, so the table must be sorted by code in ascending order. A code point
// without an entry maps to itself; otherwise up to three are written to out and their number is
// returned.
template <std::size_t N>
int map_char(const CaseEntry (&table)[N], char32_t c, char32_t out[3]) {
    auto it = std::lower_bound(std::begin(table), std::end(table), c,
                               [](const CaseEntry& e, char32_t v) { return e.code < v; });
    if (it == std::end(table) || it->code != c) {
        out[0] = c;
        return 1;
    }
    std::copy_n(it->mapped, it->count, out);
    return it->count;
}

// Checks nothing itself: surrogates and values above U+10FFFF must be replaced before, as
// encode_utf8 does. U+00DF gives the bytes C3 9F.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

template <class Mapper>
std::string map_text(std::string_view text, Mapper mapper) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : decode_utf8_lossy(text)) {
        char32_t mapped[3];
        int n = mapper(c, mapped);
        for (int i = 0; i < n; ++i) append_utf8(out, mapped[i]);
    }
    return out;
}

}  // namespace

std::u32string decode_utf8_lossy(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char b = *p;
        if (b < 0x80) {
            out.push_back(b);
            ++p;
            continue;
        }
        int len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if ((b & 0xE0) == 0xC0) { len = 2; c = b & 0x1F; min = 0x80; }
        else if ((b & 0xF0) == 0xE0) { len = 3; c = b & 0x0F; min = 0x800; }
        else if ((b & 0xF8) == 0xF0) { len = 4; c = b & 0x07; min = 0x10000; }
        int have = 1;
        bool valid = len != 0;
        while (valid && have < len) {
            if (p + have >= end || (p[have] & 0xC0) != 0x80) { valid = false; break; }
            c = (c << 6) | (p[have] & 0x3F);
            ++have;
        }
        // min refuses forms longer than needed: C0 80 decodes to 0, below 0x80.
        if (valid && (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
        if (!valid) {
            out.push_back(0xFFFD);
            // Skips the bytes accepted so far, at least the first, so the loop moves on and the
            // byte that broke the sequence is read afresh: E2 82 41 gives one U+FFFD and then "A".
            p += std::max(1, have == len ? len : have);
            continue;
        }
        out.push_back(c);
        p += len;
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c);
    return out;
}

std::string utf8_lossy(std::string_view text) { return encode_utf8(decode_utf8_lossy(text)); }

// Valid text survives the round trip byte for byte, while a replaced sequence changes it. A U+FFFD
// that was already written in the text passes.
bool is_valid_utf8(std::string_view text) { return utf8_lossy(text) == text; }

int unicode_upper_char(char32_t c, char32_t out[3]) { return map_char(kUpperTable, c, out); }
int unicode_lower_char(char32_t c, char32_t out[3]) { return map_char(kLowerTable, c, out); }

std::string unicode_upper(std::string_view text) { return map_text(text, unicode_upper_char); }
std::string unicode_lower(std::string_view text) { return map_text(text, unicode_lower_char); }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Both ends are given for both texts, so different lengths compare unequal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The result is a view into the storage of text, empty if everything is white space.
std::u32string_view trim_white_space(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_unicode_white_space(text[begin])) ++begin;
    while (end > begin && is_unicode_white_space(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string trim_white_space(std::string_view text) {
    const std::u32string points = decode_utf8_lossy(text);
    return encode_utf8(trim_white_space(std::u32string_view(points)));
}

std::string path_compare_key(std::string_view path) {
    std::string text(path);
    // Replacing single bytes works because 0x5C never occurs inside a multi-byte UTF-8 character.
    // "a\ß" becomes "a/ß" and then "A/SS".
    std::replace(text.begin(), text.end(), '\\', '/');
    return unicode_upper(text);
}

}  // namespace vorpa
