/*
 * Checks the writers that append strings and byte arrays as JSON text, reading the strings back
 * through parse_strict to show that nothing is lost.
 */
#include "core/json_text.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace vorpa::json {
namespace {

TEST(JsonText, StringsUseTheShortEscapesAndReadBackWhole) {
    struct Case { std::string in; std::string out; };
    const Case cases[] = {
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f/柏舟", "\"\x7f/柏舟\""},  // DEL, the slash and non-ASCII stay as they are
        {"bad\xff", "\"bad\xef\xbf\xbd\""},  // an invalid sequence is written as U+FFFD
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        // The leading x shows that the writer appends and keeps what is already there.
        std::string out = "x";
        append_json_string(out, c.in);
        EXPECT_EQ(out, "x" + c.out) << c.in;
        // An invalid byte has become U+FFFD, so this case cannot read back as its input.
        if (c.in.find('\xff') != std::string::npos) continue;
        auto parsed = parse_strict(c.out);
        ASSERT_TRUE(parsed) << c.out;
        EXPECT_EQ(parsed->text, c.in);
    }
}

TEST(JsonText, BytesAreNumbers) {
    std::string out;
    // Bytes from 0x80 up must come out as 128 to 255, not as negative chars.
    append_json_bytes(out, std::string("\x00\x7f\x80\xff", 4));
    EXPECT_EQ(out, "[0,127,128,255]");
    out.clear();
    append_json_bytes(out, "");
    EXPECT_EQ(out, "[]");
}

}  // namespace
}  // namespace vorpa::json
