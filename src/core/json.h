#pragma once
// Strict JSON decoding for documents that come from outside: no byte-order mark, nothing but
// JSON white space around the one value, valid UTF-8, bounded size and nesting. Numbers keep
// their kind, so a reader can insist on unsigned integers of a given width.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorpa::json {

struct Value {
    // Declared here and defaulted below the class: members holds pairs of Values, and clang
    // refuses to check std::pair<std::string, Value> while Value's own members are implicit.
    Value();
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    enum class Kind : std::uint8_t {
        Null,
        Bool,
        Unsigned,  // a non-negative integer that fits 64 bits
        Negative,  // an integer written with a minus sign
        Float,     // a fraction, an exponent, or an integer beyond 64 bits
        String,
        Array,
        Object,
    };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;
    std::string text;
    std::vector<Value> items;
    // Members in document order; a repeated key stays repeated so that readers decide.
    std::vector<std::pair<std::string, Value>> members;
};

inline Value::Value() = default;
inline Value::Value(const Value&) = default;
inline Value::Value(Value&&) noexcept = default;
inline Value& Value::operator=(const Value&) = default;
inline Value& Value::operator=(Value&&) noexcept = default;
inline Value::~Value() = default;

struct Limits {
    std::size_t max_bytes = 4 * 1024 * 1024;
    std::size_t max_depth = 128;
    // When set, any object with a key given twice makes the document invalid.
    bool refuse_duplicate_keys = true;
};

// The one value of a complete document, or nothing when the text is not a strict document.
std::optional<Value> parse_strict(std::string_view text, const Limits& limits = {});

// A record written either as an object (fields by name in any order, each exactly once,
// unknown keys skipped with their values) or as an array of exactly its field values in
// declaration order. Gives the field values in declaration order, or nothing.
std::optional<std::vector<const Value*>> record_fields(const Value& value, std::span<const std::string_view> names);

std::optional<std::uint32_t> as_u32(const Value& value);
std::optional<std::uint64_t> as_u64(const Value& value);
const std::string* as_string(const Value& value);

}  // namespace vorpa::json
