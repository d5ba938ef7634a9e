/*
 * Parses semantic versions, orders them and writes them back as text. Parsing cuts off the build
 * metadata, then the pre-release, and what remains must be exactly three numbers. compare_semver
 * settles on precedence first and looks at the build metadata only on a tie. The comparisons rely
 * on what the parser has checked, such as numeric pre-release identifiers having no leading zeros.
 */
#include "core/semver.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace vorpa {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> parse_number(std::string_view s) {
    // "0" passes, while "01" and an empty part do not.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With 1844674407370955161 read so far, a final 5
        // gives exactly UINT64_MAX and passes; a final 6 lowers the limit to 1844674407370955160
        // and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = s.find('.', start);
        // Empty parts are kept: "1..2" gives three parts and an empty string gives one, which lets
        // valid_identifiers reject them.
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
    for (std::string_view part : split_dots(s)) {
        if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
        // The parser sets the flag for pre-releases only: "1.0.0-01" is refused, "1.0.0+01"
        // accepted.
        if (numeric_without_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
    }
    return true;
}

int compare_identifier(std::string_view a, std::string_view b) {
    bool a_num = all_digits(a), b_num = all_digits(b);
    if (a_num && b_num) {
        // Numeric identifiers have no leading zeros, so length orders them first.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        // At equal length, text order is numeric order, so numbers too long for an integer still
        // compare correctly.
        int c = a.compare(b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a_num != b_num) return a_num ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Build identifiers may carry leading zeros: value first, then the shorter spelling.
int compare_build_identifier(std::string_view a, std::string_view b) {
    bool a_num = all_digits(a), b_num = all_digits(b);
    if (a_num && b_num) {
        // For "000" the search finds nothing, min clamps the position to 3 and the empty remainder
        // is compared as "0"; unclamped, substr would throw. "007" and "7" tie here, and the size
        // test below puts "7" first.
        std::string_view va = a.substr(std::min(a.find_first_not_of('0'), a.size()));
        std::string_view vb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
        if (int c = compare_identifier(va.empty() ? "0" : va, vb.empty() ? "0" : vb)) return c;
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return 0;
    }
    return compare_identifier(a, b);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    // The "+" must be found before the "-", since build metadata may contain hyphens: "1.0.0+a-b"
    // has no pre-release.
    std::size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        std::string_view build = text.substr(plus + 1);
        if (!valid_identifiers(build, false)) return std::nullopt;
        v.build = build;
        text = text.substr(0, plus);
    }
    // Only the first "-" separates, so "1.0.0-a-b" has the pre-release "a-b".
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        std::string_view pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true)) return std::nullopt;
        v.pre_release = pre;
        text = text.substr(0, dash);
    }
    auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_semver_precedence(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre_release.empty() || b.pre_release.empty()) {
        // At least one is empty here, so equal emptiness means neither has a pre-release.
        if (a.pre_release.empty() == b.pre_release.empty()) return 0;
        return a.pre_release.empty() ? 1 : -1;  // a pre-release comes before its release
    }
    auto pa = split_dots(a.pre_release), pb = split_dots(b.pre_release);
    for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i)
        if (int c = compare_identifier(pa[i], pb[i])) return c;
    // The shared identifiers are equal, so the shorter list comes first: 1.0.0-alpha before
    // 1.0.0-alpha.1.
    if (pa.size() == pb.size()) return 0;
    return pa.size() < pb.size() ? -1 : 1;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (int c = compare_semver_precedence(a, b)) return c;
    if (a.build.empty() || b.build.empty()) {
        if (a.build.empty() == b.build.empty()) return 0;
        // The reverse of the pre-release rule: 1.0.0 ranks below 1.0.0+1.
        return a.build.empty() ? -1 : 1;
    }
    auto ba = split_dots(a.build), bb = split_dots(b.build);
    for (std::size_t i = 0; i < std::min(ba.size(), bb.size()); ++i)
        if (int c = compare_build_identifier(ba[i], bb[i])) return c;
    if (ba.size() == bb.size()) return 0;
    return ba.size() < bb.size() ? -1 : 1;
}

std::string semver_text(const SemVer& version) {
    std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

}  // namespace vorpa
