#pragma once
// Full Unicode case mapping (no ICU, no locale): the comparison keys of paths and names; the
// plain ASCII comparison for names that only ignore the case of ASCII letters; and the trimming
// of Unicode white space from texts read back from files and the registry.
#include <string>
#include <string_view>

namespace vorpa {

// UTF-8 to code points; every invalid sequence becomes U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);
std::string encode_utf8(std::u32string_view text);
// The text with every invalid sequence replaced by U+FFFD (unchanged when it is valid UTF-8).
std::string utf8_lossy(std::string_view text);
// Whether the bytes are valid UTF-8 throughout.
bool is_valid_utf8(std::string_view text);

// Full upper and lower case of a UTF-8 text (one code point may map to up to three).
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

// The upper-case mapping of one code point; returns how many code points were written to out.
int unicode_upper_char(char32_t c, char32_t out[3]);
int unicode_lower_char(char32_t c, char32_t out[3]);

// The comparison key of a relative path in an install directory: "\\" read as "/", full Unicode
// upper case (ß -> SS); invalid UTF-8 -> U+FFFD. Two paths name the same target exactly when their
// keys are equal.
std::string path_compare_key(std::string_view path);

// ASCII letters compared without case, every other byte exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Whether the code point has Unicode's White_Space property.
bool is_unicode_white_space(char32_t c);
// The code points without White_Space at either end.
std::u32string_view trim_white_space(std::u32string_view text);
// The UTF-8 text without White_Space at either end; an invalid sequence becomes U+FFFD.
std::string trim_white_space(std::string_view text);

}  // namespace vorpa
