#include "core/unicode_case.h"

#include <gtest/gtest.h>

namespace vorpa {
namespace {

TEST(UnicodeCase, FullMappingsTable) {
    struct Case { const char* in; const char* upper; const char* lower; };
    const Case cases[] = {
        {"abc/Def", "ABC/DEF", "abc/def"},
        {"straße", "STRASSE", "straße"},          // one character to two
        {"ﬃ", "FFI", "ﬃ"},                         // ligature to three
        {"İstanbul", "İSTANBUL", "i̇stanbul"},     // dotted capital I lowers to i + combining dot
        {"ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "σίσυφοσ"},         // no language or context rules
        {"柏舟AI", "柏舟AI", "柏舟ai"},
        {"Ǆ", "Ǆ", "ǆ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode_upper(c.in), c.upper) << c.in;
        EXPECT_EQ(unicode_lower(c.in), c.lower) << c.in;
    }
}

TEST(UnicodeCase, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(decode_utf8_lossy("a\xff" "b"), U"a\uFFFDb");
    EXPECT_EQ(decode_utf8_lossy("\xe6\x9f"), U"\uFFFD");          // truncated sequence
    EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), U"\uFFFD");      // encoded surrogate
    EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), U"\uFFFD");          // overlong
    EXPECT_EQ(encode_utf8(decode_utf8_lossy("柏舟")), "柏舟");
}

TEST(AsciiCase, OnlyAsciiLettersIgnoreCase) {
    struct Case { const char* a; const char* b; bool equal; };
    const Case cases[] = {
        {"Uninstall.EXE", "uninstall.exe", true},
        {"ABCDEF0123", "abcdef0123", true},
        {"", "", true},
        {"vorpa.exe", "vorpa.ex", false},     // lengths differ
        {"vorpa.exe", "vorpa.exf", false},
        {"É", "é", false},                     // other letters compare exactly
        {"[", "{", false},                     // beside the letters, 0x20 apart
        {"@", "`", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equals_ignoring_ascii_case(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
}

TEST(WhiteSpace, TrimsTheWhiteSpacePropertyAtBothEndsOnly) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {
        {" \t\r\n 1.2.3 \v\f", "1.2.3"},
        {"\u00A0\u3000柏舟 AI\u2028\u205F", "柏舟 AI"},   // no-break and ideographic spaces, separators
        {"\u0085\u1680\u2000x\u200A\u2029\u202F", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},              // zero width space is not white space
        {"\uFEFFx", "\uFEFFx"},                            // nor is a byte order mark
        {" \t ", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(std::string_view(c.in)), c.out) << c.in;
    // An invalid sequence is never white space; the UTF-8 form replaces it.
    EXPECT_EQ(trim_white_space(std::string_view(" \xff ")), "\uFFFD");
    EXPECT_EQ(trim_white_space(std::u32string_view(U"\u3000a b\t")), U"a b");
    EXPECT_FALSE(is_unicode_white_space(U'\u180E'));  // no longer white space since Unicode 6.3
    EXPECT_TRUE(is_unicode_white_space(U'\u0085'));
}

}  // namespace
}  // namespace vorpa
