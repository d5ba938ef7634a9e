/*
 * Pins down what the strict JSON reader accepts and how its result is used. parse_strict turns a
 * whole text into a tree of values or gives nothing, with Limits setting the bounds on size and
 * nesting and the handling of duplicate keys. The as_ functions and record_fields then read from
 * that tree and give nothing when a value does not fit.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace vorpa::json {
namespace {

TEST(Json, AcceptsBlanksAroundTheValue) {
    auto v = parse_strict(" \t\r\n{\"a\": [1, \"x\", null, true]}\n ");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->kind, Value::Kind::Object);
    ASSERT_EQ(v->members.size(), 1u);
    const Value& a = v->members[0].second;
    ASSERT_EQ(a.items.size(), 4u);
    EXPECT_EQ(a.items[0].kind, Value::Kind::Unsigned);
    EXPECT_EQ(a.items[1].text, "x");
    EXPECT_EQ(a.items[2].kind, Value::Kind::Null);
    EXPECT_TRUE(a.items[3].boolean);
}

TEST(Json, RefusesWhatIsNotOneStrictDocument) {
    // Among these are a byte order mark, trailing text, a trailing comma, a comment, a cut UTF-8
    // sequence, a vertical tab as a blank, a leading zero and a lone surrogate escape.
    for (std::string_view text : {"\xEF\xBB\xBF{}", "{} x", "{}{}", "", " ", "{\"a\":1,}", "// c\n{}", "{'a':1}",
                                  "{\"a\":\"\xC3\"}", "[1] \x0b", "{\"a\":01}", "\"\\ud800\""}) {
        EXPECT_FALSE(parse_strict(text)) << text;
    }
}

// The reader must not take a NUL for the end of the input: a value followed by a NUL and more
// text is no document, nor is a NUL anywhere else outside a string or inside one unescaped.
TEST(Json, ANulIsNeverTheEndOfTheDocument) {
    using namespace std::string_literals;
    // The s suffix keeps the text after each NUL; a plain literal would be cut there and the case
    // would test something else.
    for (const std::string& text : {"{\"a\":1}\0anything"s, "{\"a\":1}\0{\"a\":2}"s, "{\"a\":1}\0"s, "{\"a\":1} \0 "s,
                                    "[1]\0"s, "\0{}"s, "{\"a\":\0 1}"s, "{\"a\":\"x\0y\"}"s, "7\0"s}) {
        EXPECT_FALSE(parse_strict(text)) << testing::PrintToString(text);
    }
    // An escaped NUL is an ordinary character of a string.
    auto escaped = parse_strict("{\"a\":\"x\\u0000y\"}");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->members[0].second.text, "x\0y"s);
}

TEST(Json, NumbersKeepTheirKind) {
    // 18446744073709551615 is the largest 64-bit value; one more no longer fits and becomes a
    // Float. A minus sign makes even -0 Negative.
    auto v = parse_strict("[7, 7.0, -1, 1e2, 18446744073709551615, 18446744073709551616, -0]");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->items[0].kind, Value::Kind::Unsigned);
    EXPECT_EQ(v->items[1].kind, Value::Kind::Float);
    EXPECT_EQ(v->items[2].kind, Value::Kind::Negative);
    EXPECT_EQ(v->items[3].kind, Value::Kind::Float);
    EXPECT_EQ(v->items[4].kind, Value::Kind::Unsigned);
    EXPECT_EQ(v->items[4].unsigned_value, UINT64_MAX);
    EXPECT_EQ(v->items[5].kind, Value::Kind::Float);
    EXPECT_EQ(v->items[6].kind, Value::Kind::Negative);
    EXPECT_EQ(as_u32(v->items[0]), 7u);
    // A value too large for 32 bits is refused, not truncated. Likewise 7.0 below is no integer,
    // although its value is whole.
    EXPECT_FALSE(as_u32(v->items[4]));
    EXPECT_EQ(as_u64(v->items[4]), UINT64_MAX);
    EXPECT_FALSE(as_u64(v->items[1]));
}

TEST(Json, DuplicateKeysRefusedUnlessTheReaderDecides) {
    EXPECT_FALSE(parse_strict("{\"a\":1,\"a\":2}"));
    EXPECT_FALSE(parse_strict("{\"a\":1,\"\\u0061\":2}"));
    auto v = parse_strict("{\"a\":1,\"a\":2}", Limits{.refuse_duplicate_keys = false});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->members.size(), 2u);
}

TEST(Json, SizeAndNestingAreBounded) {
    // The text is seven bytes long and the limit is inclusive: 7 passes, 6 does not. The depth
    // limit below works the same way, with ten nested arrays passing at 10.
    EXPECT_FALSE(parse_strict("[1,2,3]", Limits{.max_bytes = 6}));
    EXPECT_TRUE(parse_strict("[1,2,3]", Limits{.max_bytes = 7}));
    std::string deep = std::string(10, '[') + std::string(10, ']');
    EXPECT_TRUE(parse_strict(deep, Limits{.max_depth = 10}));
    EXPECT_FALSE(parse_strict(deep, Limits{.max_depth = 9}));
    // The default limits must also stop extreme nesting, which could otherwise exhaust the stack
    // of a recursive reader.
    std::string very_deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(parse_strict(very_deep));
}

TEST(Json, RecordFromObjectOrArray) {
    static constexpr std::string_view kNames[] = {"x", "y"};
    auto object = parse_strict("{\"y\":\"b\",\"z\":{\"q\":[1]},\"x\":1}");
    ASSERT_TRUE(object);
    // Fields come back in the order of kNames, not of the text: x is first although y is written
    // first. The unlisted z is ignored.
    auto fields = record_fields(*object, kNames);
    ASSERT_TRUE(fields);
    EXPECT_EQ(as_u64(*(*fields)[0]), 1u);
    EXPECT_EQ(*as_string(*(*fields)[1]), "b");

    auto array = parse_strict("[1,\"b\"]");
    ASSERT_TRUE(array);
    EXPECT_TRUE(record_fields(*array, kNames));

    // Duplicates are let through the parser here so that the repeated x reaches record_fields,
    // which must refuse it itself. An array must have exactly as many items as there are names.
    for (std::string_view text : {"{\"x\":1}", "{\"x\":1,\"y\":2,\"x\":3}", "[1]", "[1,2,3]", "\"x\"", "null"}) {
        auto v = parse_strict(text, Limits{.refuse_duplicate_keys = false});
        ASSERT_TRUE(v) << text;
        EXPECT_FALSE(record_fields(*v, kNames)) << text;
    }
}

}  // namespace
}  // namespace vorpa::json
