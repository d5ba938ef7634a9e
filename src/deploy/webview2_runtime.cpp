#include "deploy/webview2_runtime.h"

#include <charconv>
#include <limits>

#include "core/unicode_case.h"

namespace vorpa::deploy {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_white_space(std::string_view text) {
    std::u32string chars = decode_utf8_lossy(text);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && is_white_space(chars[begin])) ++begin;
    while (end > begin && is_white_space(chars[end - 1])) --end;
    return encode_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

// An unsigned decimal that fits 32 bits, with an optional leading "+".
std::optional<std::uint32_t> parse_part(std::string_view part) {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<RuntimeVersion> parse_webview2_version(std::string_view text) {
    const std::string trimmed = trim_white_space(text);
    RuntimeVersion version;
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::size_t dot = trimmed.find('.', start);
        bool last = i == 3;
        if (last != (dot == std::string::npos)) return std::nullopt;  // exactly four parts
        auto part = parse_part(std::string_view(trimmed).substr(start, last ? std::string::npos : dot - start));
        if (!part) return std::nullopt;
        version.parts[i] = *part;
        start = dot + 1;
    }
    if (version == RuntimeVersion{}) return std::nullopt;
    return version;
}

std::optional<RuntimeVersion> read_webview2_version(platform::RegistryHive view) {
    auto key = platform::open_registry_key(view, WEBVIEW2_CLIENT_KEY, platform::RegistryAccess::Read);
    if (!key) return std::nullopt;
    auto value = key->query_value("pv");
    if (!value) return std::nullopt;
    auto text = platform::registry_value_text(*value);
    if (!text) return std::nullopt;
    return parse_webview2_version(*text);
}

bool webview2_runtime_ready() {
    std::optional<RuntimeVersion> highest;
    for (platform::RegistryHive view : WEBVIEW2_REGISTRY_VIEWS) {
        auto version = read_webview2_version(view);
        if (version && (!highest || *version > *highest)) highest = version;
    }
    return highest && *highest >= WEBVIEW2_MIN_VERSION;
}

}  // namespace vorpa::deploy
