/*
 * Splits a URL text into the parts of a Url, resolves relative references against a base, and
 * writes the parts back as text. parse_url strips blanks, looks for a scheme and then branches by
 * the form of the input: special scheme, file, authority, plain path or relative reference. The
 * branches fill a Url with percent-encoded components, and what follows the path goes through
 * parse_query_fragment. Hosts and ports are checked on the way, and one that fails makes the whole
 * result nullopt.
 */
#include "core/url.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vorpa {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return lower_ascii(c) - 'a' + 10;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

// The Userinfo, Path and Query cases fall through, so each adds its own characters to those of the
// next, and the order of the cases matters. '%' is in none of the sets: an escape such as "%20"
// that is already in the text stays as it is, and encoding a component twice changes nothing.
bool needs_encoding(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::Userinfo:
            if (c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
                c == '^' || c == '|')
                return true;
            [[fallthrough]];
        case EncodeSet::Path:
            if (c == '?' || c == '`' || c == '{' || c == '}') return true;
            [[fallthrough]];
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    }
    return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (needs_encoding(c, set)) out += fmt::format("%{:02X}", c);
        else out += ch;
    }
}

std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    // Only a bare "0x" is empty here, and it counts as 0. A lone "0" keeps its digit, because the
    // octal prefix is taken off only from two characters up.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int digit;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (is_digit(c) && c - '0' < radix) digit = c - '0';
        else return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid address
    }
    return value;
}

// Gives at least one part, even for an empty text, so callers may use front() and back() at once.
// Adjacent separators give empty parts: "a..b" becomes "a", "", "b". The parts are views into s
// and live no longer than its characters.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

// A host whose last label is a number is an IPv4 address (or invalid).
bool ends_in_number(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return parse_ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
           (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split(host, '.');
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1;
    for (std::size_t i = numbers.size() - 1; i < 4; ++i) limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                       address & 255);
}

// IPv6 addresses are checked for their shape and kept as written, lower-cased.
std::optional<std::string> parse_ipv6(std::string_view inner) {
    if (inner.empty()) return std::nullopt;
    // compressed records the one "::" an address may have. "::1" splits into "", "", "1": the
    // first empty part is skipped as leading, the second sets compressed, and the third counts as
    // a group.
    int groups = 0;
    bool compressed = false;
    auto parts = split(inner, ':');
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::string_view part = parts[i];
        if (part.empty()) {
            // "::" gives one or two empty parts (three for a lone "::").
            bool leading = i == 0 && parts.size() > 1 && parts[1].empty();
            bool trailing = i + 1 == parts.size() && i > 0 && parts[i - 1].empty();
            if (leading || trailing) continue;
            if (compressed) return std::nullopt;
            compressed = true;
            continue;
        }
        if (i + 1 == parts.size() && part.find('.') != std::string_view::npos) {
            if (!parse_ipv4(part) || std::count(part.begin(), part.end(), '.') != 3) return std::nullopt;
            groups += 2;
            continue;
        }
        if (part.size() > 4 || !std::all_of(part.begin(), part.end(), is_hex)) return std::nullopt;
        ++groups;
    }
    // An address may begin or end with a colon only as part of "::", so ":1" and "1:" fail here.
    if (parts.front().empty() && !(parts.size() > 1 && parts[1].empty())) return std::nullopt;
    if (parts.back().empty() && !(parts.size() > 1 && parts[parts.size() - 2].empty())) return std::nullopt;
    // Without "::" all eight groups must be written; with it at most seven, as it stands for at
    // least one.
    if (compressed ? groups > 7 : groups != 8) return std::nullopt;
    std::string out = "[";
    for (char c : inner) out += lower_ascii(c);
    return out + "]";
}

// Returns the host in the form that Url keeps, or nullopt if it is refused. A bracketed text is
// read as an IPv6 literal under every scheme; after that, only special schemes get
// percent-decoding, lower case and IPv4 handling.
std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        static constexpr std::string_view kForbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
        for (char c : input)
            if (kForbidden.find(c) != std::string_view::npos) return std::nullopt;
        std::string out;
        append_encoded(out, input, EncodeSet::Fragment);  // the C0 control set, in effect
        return out;
    }
    // Decoding comes before the checks so that they see the characters behind an escape: "a%2Fb"
    // becomes "a/b" and is refused. A '%' without two hexadecimal digits survives decoding and is
    // forbidden too.
    std::string domain = percent_decode(input);
    static constexpr std::string_view kForbiddenDomain{"\0\t\n\r #/:<>?@[\\]^|%", 18};
    for (char c : domain) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || kForbiddenDomain.find(c) != std::string_view::npos) return std::nullopt;
    }
    for (char& c : domain) c = lower_ascii(c);
    if (domain.empty()) return std::nullopt;
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string lower;
    for (char c : s) lower += lower_ascii(c);
    return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// Appends the segments of a relative path to a list of segments, handling dot segments.
void push_path(std::vector<std::string>& segments, std::string_view path, bool special) {
    // Only the new segments are encoded; those already in the list are taken as encoded. A
    // backslash separates segments only for special schemes.
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < path.size() && path[end] != '/' && !(special && path[end] == '\\')) ++end;
        std::string_view segment = path.substr(start, end - start);
        bool last = end >= path.size();
        if (is_double_dot(segment)) {
            // At the root there is nothing left to remove, so extra ".." segments have no effect.
            // As the last segment, ".." or "." leaves an empty one that becomes the closing slash:
            // "a/b/.." ends as "/a/".
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            append_encoded(encoded, segment, EncodeSet::Path);
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        start = end + 1;
    }
}

std::string join_path(const std::vector<std::string>& segments) {
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out.empty() ? "/" : out;
}

// Undoes join_path: "/a/b/" gives "a", "b", "". The path must start with a slash, since its first
// character is dropped unseen.
std::vector<std::string> path_segments(const std::string& path) {
    std::vector<std::string> out;
    if (path.empty() || path == "/") return out;
    for (auto part : split(std::string_view(path).substr(1), '/')) out.emplace_back(part);
    return out;
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Authority, then path, query and fragment of what follows "//".
std::optional<Url> parse_after_authority(Url url, std::string_view rest, bool special) {
    // url comes in by value and may be a copy of the base, so everything after the scheme is set
    // anew or cleared here. Query and fragment are only cleared; finish fills them from the text
    // its caller passes.
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], special) && rest[end] != '?' && rest[end] != '#') ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // The last '@' ends the user information, and the first ':' in it ends the name: "a@b:c:d@h"
    // gives the name "a%40b", the password "c%3Ad" and the host "h".
    std::size_t at = authority.rfind('@');
    url.username.clear();
    url.password.clear();
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        std::size_t colon = userinfo.find(':');
        append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
        if (colon != std::string_view::npos) append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
        if (authority.empty()) return std::nullopt;
    }
    // The port follows the last colon outside an IPv6 literal.
    std::string_view host_text = authority, port_text;
    bool has_port = false;
    // In "[::1]" the last colon lies before the closing bracket and belongs to the address; in
    // "[::1]:8080" it lies after the bracket and starts the port.
    std::size_t bracket = authority.rfind(']');
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host_text = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
        has_port = true;
    }
    // Only a non-special scheme may have an empty host here, and then without a port. The host is
    // still set, so href writes the "//".
    if (host_text.empty()) {
        if (special || has_port) return std::nullopt;
        url.host = std::string();
    } else {
        auto host = parse_host(host_text, special);
        if (!host) return std::nullopt;
        url.host = std::move(*host);
    }
    url.port.reset();
    if (has_port && !port_text.empty()) {
        if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) return std::nullopt;
        std::uint32_t port = 0;
        for (char c : port_text) {
            port = port * 10 + static_cast<std::uint32_t>(c - '0');
            if (port > 65535) return std::nullopt;
        }
        // The default port is left out, so an https URL with ":443" and one without it give the
        // same href.
        if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
    url.path.clear();
    url.query.reset();
    url.fragment.reset();
    std::size_t path_end = 0;
    while (path_end < rest.size() && rest[path_end] != '?' && rest[path_end] != '#') ++path_end;
    std::string_view path = rest.substr(0, path_end);
    rest.remove_prefix(path_end);
    std::vector<std::string> segments;
    if (!path.empty()) push_path(segments, path.substr(1), special);
    url.path = (special || !path.empty()) ? join_path(segments) : std::string();
    return url;
}

// Query and fragment of what is left.
void parse_query_fragment(Url& url, std::string_view rest, bool special) {
    // Either mark alone sets its field: a bare "?" gives an empty query, which href writes back,
    // whereas a missing mark leaves the field untouched. The query is cut at the first '#'; later
    // ones belong to the fragment.
    if (!rest.empty() && rest[0] == '?') {
        std::size_t hash = rest.find('#');
        std::string query;
        append_encoded(query, rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1),
                       special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        url.query = std::move(query);
        rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
    }
    if (!rest.empty() && rest[0] == '#') {
        std::string fragment;
        append_encoded(fragment, rest.substr(1), EncodeSet::Fragment);
        url.fragment = std::move(fragment);
    }
}

std::optional<Url> finish(std::optional<Url> url, std::string_view input, bool special) {
    if (!url) return url;
    // What follows the path was left in input by the caller.
    parse_query_fragment(*url, input, special);
    return url;
}

std::string_view rest_after_path(std::string_view rest) {
    std::size_t at = rest.find_first_of("?#");
    return at == std::string_view::npos ? std::string_view() : rest.substr(at);
}

std::string_view rest_after_authority_and_path(std::string_view rest, bool special) {
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end], special) && rest[end] != '?' && rest[end] != '#') ++end;
    return rest_after_path(rest.substr(end));
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Adds no encoding, as the components are kept encoded. An unset host drops the "//", while an
// empty one keeps it, as in file URLs.
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += fmt::format(":{}", *port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Without a scheme in the text, the result is nullopt when base is null. The same holds for a
// non-special base whose path has no leading slash, unless the text starts with '#'. The views
// used below point into cleaned, which lives until the return.
std::optional<Url> parse_url(std::string_view raw, const Url* base) {
    // Leading and trailing controls and blanks go; tabs and line breaks anywhere are dropped.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string cleaned;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
    std::string_view input = cleaned;

    std::optional<std::string> scheme;
    // Letters, digits, '+', '-' and '.' count as a scheme only if a colon follows directly.
    // "localhost:8080" therefore has the scheme "localhost", while "a/b:c" stops at the slash and
    // is relative.
    if (!input.empty() && is_alpha(input[0])) {
        std::size_t i = 1;
        while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                                    input[i] == '.'))
            ++i;
        if (i < input.size() && input[i] == ':') {
            std::string s;
            for (char c : input.substr(0, i)) s += lower_ascii(c);
            scheme = std::move(s);
            input.remove_prefix(i + 1);
        }
    }

    if (scheme) {
        bool special = is_special_scheme(*scheme);
        Url url;
        url.scheme = *scheme;
        if (special && *scheme != "file") {
            // A same-scheme base makes "https:path" relative; otherwise slashes are optional.
            if (base && base->scheme == *scheme && !(input.size() >= 2 && is_slash(input[0], true) &&
                                                     is_slash(input[1], true))) {
                return parse_url(input, base);
            }
            while (!input.empty() && is_slash(input[0], true)) input.remove_prefix(1);
            // Both calls take input as a view by value, so neither sees the other's progress and
            // their order of evaluation does not matter.
            return finish(parse_after_authority(url, input, true), rest_after_authority_and_path(input, true), true);
        }
        if (*scheme == "file") {
            // Files have an empty or local host; enough to recognise them as not downloadable.
            if (input.size() >= 2 && is_slash(input[0], true) && is_slash(input[1], true)) {
                input.remove_prefix(2);
                std::size_t end = 0;
                while (end < input.size() && !is_slash(input[end], true) && input[end] != '?' && input[end] != '#') ++end;
                auto host = end == 0 ? std::optional<std::string>(std::string()) : parse_host(input.substr(0, end), true);
                if (!host) return std::nullopt;
                // "localhost" is stored as the empty host, so both spellings of a local file give
                // the same href.
                url.host = *host == "localhost" ? std::string() : *host;
                input.remove_prefix(end);
            } else {
                url.host = std::string();
            }
            std::size_t path_end = input.find_first_of("?#");
            std::string_view path = input.substr(0, path_end);
            std::vector<std::string> segments;
            // push_path expects the text behind the first slash, and a missing slash is accepted:
            // "file:a" gets the path "/a".
            if (!path.empty()) push_path(segments, is_slash(path[0], true) ? path.substr(1) : path, true);
            url.path = join_path(segments);
            return finish(url, rest_after_path(input), true);
        }
        if (input.size() >= 2 && input[0] == '/' && input[1] == '/') {
            input.remove_prefix(2);
            return finish(parse_after_authority(url, input, false), rest_after_authority_and_path(input, false), false);
        }
        std::size_t path_end = input.find_first_of("?#");
        std::string_view path = input.substr(0, path_end);
        if (!path.empty() && path[0] == '/') {
            std::vector<std::string> segments;
            push_path(segments, path.substr(1), false);
            url.path = join_path(segments);
        } else {
            // Without a leading slash the path stays one piece: "x/../y" is neither split into
            // segments nor are its dots resolved.
            append_encoded(url.path, path, EncodeSet::Fragment);  // an opaque path: C0 controls encoded
        }
        return finish(url, rest_after_path(input), false);
    }

    // A relative reference needs a base with a hierarchical path.
    if (!base || (!is_special_scheme(base->scheme) && (base->path.empty() || base->path[0] != '/'))) {
        // Such a base has no directory to join with, so only a new fragment can be applied; its
        // path and query stay.
        if (base && !input.empty() && input[0] == '#') {
            Url url = *base;
            url.fragment.reset();
            parse_query_fragment(url, input, false);
            return url;
        }
        return std::nullopt;
    }
    bool special = is_special_scheme(base->scheme);
    // Starts as a copy of the base, and the branches below replace the parts from the first one
    // that the reference names. The fragment of the base is never inherited.
    Url url = *base;
    url.fragment.reset();
    if (input.size() >= 2 && is_slash(input[0], special) && is_slash(input[1], special)) {
        input.remove_prefix(2);
        return finish(parse_after_authority(url, input, special), rest_after_authority_and_path(input, special), special);
    }
    if (!input.empty() && is_slash(input[0], special)) {
        std::size_t path_end = input.find_first_of("?#");
        std::vector<std::string> segments;
        push_path(segments, input.substr(1, path_end == std::string_view::npos ? std::string_view::npos : path_end - 1),
                  special);
        url.path = join_path(segments);
        url.query.reset();
        return finish(url, rest_after_path(input), special);
    }
    // An empty reference names the base itself, query included.
    if (input.empty()) return url;
    if (input[0] == '?') {
        url.query.reset();
        return finish(url, input, special);
    }
    if (input[0] == '#') return finish(url, input, special);
    std::size_t path_end = input.find_first_of("?#");
    std::vector<std::string> segments = path_segments(url.path);
    // The last segment of the base gives way to the reference: for "../c" on "/a/b/d", "a" and "b"
    // remain, ".." then removes "b", and the path becomes "/a/c".
    if (!segments.empty()) segments.pop_back();
    push_path(segments, input.substr(0, path_end), special);
    url.path = join_path(segments);
    url.query.reset();
    return finish(url, rest_after_path(input), special);
}

}  // namespace vorpa
