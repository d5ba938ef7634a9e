/*
 * Turns JSON text into a tree of Values and reads typed fields back out of it. parse_strict turns
 * away unsuitable text first, then nlohmann's parser drives Builder with one call per event.
 * Scalars and finished containers alike go through emit, which attaches them to the innermost open
 * container or, with none open, makes them the root. A handler that returns false stops the parse,
 * and the caller gets an empty result without a reason. record_fields and the as_ functions then
 * check a Value's kind before handing out its content.
 */
#include "core/json.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace vorpa::json {
namespace {

// Builds our own tree from nlohmann's event parser, stopping at the first thing we refuse.
class Builder {
public:
    using json = nlohmann::json;
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit Builder(const Limits& limits) : limits_(limits) {}

    bool null() { return emit(Value{}); }
    bool boolean(bool b) {
        Value v;
        v.kind = Value::Kind::Bool;
        v.boolean = b;
        return emit(std::move(v));
    }
    // The number itself is dropped and only the kind kept: -5, and even -0, becomes Negative,
    // which as_u32 and as_u64 refuse.
    bool number_integer(number_integer_t) {
        Value v;
        v.kind = Value::Kind::Negative;
        return emit(std::move(v));
    }
    bool number_unsigned(number_unsigned_t n) {
        Value v;
        v.kind = Value::Kind::Unsigned;
        v.unsigned_value = n;
        return emit(std::move(v));
    }
    bool number_float(number_float_t, const string_t&) {
        Value v;
        v.kind = Value::Kind::Float;
        return emit(std::move(v));
    }
    bool string(string_t& s) {
        Value v;
        v.kind = Value::Kind::String;
        v.text = std::move(s);
        return emit(std::move(v));
    }
    bool binary(binary_t&) { return false; }
    bool start_object(std::size_t) { return open(Value::Kind::Object); }
    bool key(string_t& k) {
        Frame& top = stack_.back();
        if (limits_.refuse_duplicate_keys) {
            for (const auto& member : top.value.members)
                if (member.first == k) return false;
        }
        top.key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value::Kind::Array); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    std::optional<Value> take() {
        if (!done_) return std::nullopt;
        return std::move(root_);
    }

private:
    struct Frame {
        Value value;
        std::string key;
    };

    // The stack holds the containers still open, so its size is the current depth: with max_depth
    // 1, [] is accepted and [[]] refused.
    bool open(Value::Kind kind) {
        if (stack_.size() >= limits_.max_depth) return false;
        stack_.emplace_back();
        stack_.back().value.kind = kind;
        return true;
    }
    // The frame must be popped before emit runs, so that the finished container lands in its
    // parent and not in itself.
    bool close() {
        Value finished = std::move(stack_.back().value);
        stack_.pop_back();
        return emit(std::move(finished));
    }
    bool emit(Value&& v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            done_ = true;
            return true;
        }
        Frame& top = stack_.back();
        if (top.value.kind == Value::Kind::Object) top.value.members.emplace_back(std::move(top.key), std::move(v));
        else top.value.items.push_back(std::move(v));
        return true;
    }

    // Held by reference: the limits must outlive the builder, which parse_strict ensures by using
    // both within one call.
    const Limits& limits_;
    std::vector<Frame> stack_;
    Value root_;
    bool done_ = false;
};

}  // namespace

std::optional<Value> parse_strict(std::string_view text, const Limits& limits) {
    if (text.size() > limits.max_bytes) return std::nullopt;
    // The JSON reader would skip a byte-order mark silently; a strict document has none.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return std::nullopt;
    // The JSON reader takes a NUL for the end of its input and would ignore everything after
    // it. JSON allows no raw NUL anywhere (inside a string it must be escaped), so any NUL makes
    // the text no document.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    Builder builder(limits);
    try {
        if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false))
            return std::nullopt;
    } catch (const std::exception&) {
        // Exceptions thrown while parsing, a failed allocation among them, also end as no
        // document.
        return std::nullopt;
    }
    return builder.take();
}

// The pointers lead into the given value, so it must outlive them and stay unchanged. For names a,
// b, both [1,2] and {"b":2,"x":0,"a":1} give pointers to 1 and 2.
std::optional<std::vector<const Value*>> record_fields(const Value& value, std::span<const std::string_view> names) {
    std::vector<const Value*> fields(names.size(), nullptr);
    if (value.kind == Value::Kind::Array) {
        if (value.items.size() != names.size()) return std::nullopt;
        for (std::size_t i = 0; i < names.size(); ++i) fields[i] = &value.items[i];
        return fields;
    }
    if (value.kind != Value::Kind::Object) return std::nullopt;
    for (const auto& [key, member] : value.members) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (key != names[i]) continue;
            if (fields[i]) return std::nullopt;  // a field given twice
            fields[i] = &member;
            break;
        }
    }
    // A slot still null means a missing field; a field written as JSON null has a Value and
    // passes.
    for (const Value* field : fields)
        if (!field) return std::nullopt;
    return fields;
}

std::optional<std::uint32_t> as_u32(const Value& value) {
    // The range is checked before the cast, which would otherwise wrap: 4294967295 passes,
    // 4294967296 is refused.
    if (value.kind != Value::Kind::Unsigned || value.unsigned_value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(value.unsigned_value);
}

std::optional<std::uint64_t> as_u64(const Value& value) {
    if (value.kind != Value::Kind::Unsigned) return std::nullopt;
    return value.unsigned_value;
}

const std::string* as_string(const Value& value) {
    return value.kind == Value::Kind::String ? &value.text : nullptr;
}

}  // namespace vorpa::json
