#pragma once
// Full Unicode case mapping (no ICU, no locale): the comparison keys of paths and names; and the
// plain ASCII comparison for names that only ignore the case of ASCII letters.
#include <string>
#include <string_view>

namespace vorpa {

// UTF-8 to code points; every invalid sequence becomes U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);
std::string encode_utf8(std::u32string_view text);

// Full upper and lower case of a UTF-8 text (one code point may map to up to three).
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// The upper-case mapping of one code point; returns how many code points were written to out.
int unicode_upper_char(char32_t c, char32_t out[3]);
int unicode_lower_char(char32_t c, char32_t out[3]);

// ASCII letters compared without case, every other byte exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace vorpa
