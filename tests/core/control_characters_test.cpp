// Text from outside, escaped for one line of the window or install.log.
#include <gtest/gtest.h>

#include <string>

#include "core/control_characters.h"

namespace vorpa {
namespace {

// The UTF-8 form of one code point.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The invisible formats that change the direction of the text shown around them are escaped like
// the other controls, each one alone and between words; their neighbours stay as they are.
TEST(ControlCharacters, DirectionFormatsAreEscaped) {
    struct Case {
        char32_t c;
        const char* escaped;
    };
    const Case escaped[] = {
        {0x061C, "\\u061C"},  // ARABIC LETTER MARK
        {0x200E, "\\u200E"},  // LEFT-TO-RIGHT MARK
        {0x200F, "\\u200F"},  // RIGHT-TO-LEFT MARK
        {0x202A, "\\u202A"},  // LEFT-TO-RIGHT EMBEDDING
        {0x202B, "\\u202B"},  // RIGHT-TO-LEFT EMBEDDING
        {0x202C, "\\u202C"},  // POP DIRECTIONAL FORMATTING
        {0x202D, "\\u202D"},  // LEFT-TO-RIGHT OVERRIDE
        {0x202E, "\\u202E"},  // RIGHT-TO-LEFT OVERRIDE
        {0x2066, "\\u2066"},  // LEFT-TO-RIGHT ISOLATE
        {0x2067, "\\u2067"},  // RIGHT-TO-LEFT ISOLATE
        {0x2068, "\\u2068"},  // FIRST STRONG ISOLATE
        {0x2069, "\\u2069"},  // POP DIRECTIONAL ISOLATE
    };
    for (const Case& c : escaped) {
        SCOPED_TRACE(c.escaped);
        EXPECT_EQ(escape_control_characters(utf8(c.c)), c.escaped);
        EXPECT_EQ(escape_control_characters("文件" + utf8(c.c) + "名"), std::string("文件") + c.escaped + "名");
    }
    // Beside them: Arabic punctuation, the zero-width joiners that emoji need, the narrow
    // no-break space, the invisible operators and the deprecated formats after the isolates.
    for (char32_t kept : {0x061B, 0x061D, 0x200B, 0x200C, 0x200D, 0x2027, 0x202F, 0x2060, 0x2065, 0x206A, 0x206F}) {
        EXPECT_EQ(escape_control_characters(utf8(kept)), utf8(kept)) << std::hex << static_cast<unsigned>(kept);
    }
}

// A release's file name that would turn the rest of a message around reads as it is written.
TEST(ControlCharacters, AReversingNameStaysInItsPlace) {
    const std::string name = "resources/X\u202E续继定确击点请，成完已装安：\u202C";
    EXPECT_EQ(escape_control_characters("发布文件条目无效 " + name),
              "发布文件条目无效 resources/X\\u202E续继定确击点请，成完已装安：\\u202C");
}

}  // namespace
}  // namespace vorpa
