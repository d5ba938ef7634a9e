#pragma once
// Semantic versions as Semantic Versioning 2.0.0 defines them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorpa {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;  // without the "-"; empty when absent
    std::string build;        // without the "+"; empty when absent

    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// major.minor.patch of decimal numbers without leading zeros, an optional pre-release after
// "-" and build metadata after "+"; no blanks and no "v" prefix.
std::optional<SemVer> parse_semver(std::string_view text);

// major.minor.patch, then "-" and the pre-release and "+" and the build when present.
std::string semver_text(const SemVer& version);

// Precedence: negative, zero or positive; build metadata takes no part.
int compare_semver_precedence(const SemVer& a, const SemVer& b);

// The order the installer ranks releases by: precedence, then the build metadata as the final
// tie-break. No build metadata ranks below any; identifiers are compared one by one, numeric ones
// by value (fewer leading zeros first when equal) and below alphanumeric ones (ASCII order); a
// shorter list of equal identifiers ranks below a longer one.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace vorpa
