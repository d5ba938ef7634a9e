/*
 * Checks compare_semver, the total order that ranks versions by precedence first and by build
 * metadata only when precedence is equal. The order helper parses both texts and returns the
 * comparison's sign-carrying result.
 */
#include <gtest/gtest.h>

#include "core/semver.h"

namespace vorpa {
namespace {

int order(std::string_view a, std::string_view b) {
    auto va = parse_semver(a), vb = parse_semver(b);
    EXPECT_TRUE(va && vb) << a << " " << b;
    return compare_semver(*va, *vb);
}

TEST(SemVerOrder, PrecedenceDecidesBeforeBuildMetadata) {
    EXPECT_LT(order("1.0.0-rc.1+zzz", "1.0.0"), 0);
    EXPECT_GT(order("1.0.1+0", "1.0.0+999"), 0);
    EXPECT_LT(order("1.2.3", "1.10.0+a"), 0);
    // The majors differ by one at the top of the 64-bit range, where a signed or floating-point
    // comparison would go wrong.
    EXPECT_GT(order("18446744073709551615.0.0", "18446744073709551614.9.9"), 0);
}

TEST(SemVerOrder, BuildMetadataIsTheFinalTieBreak) {
    // Ascending; each adjacent pair differs only in its build metadata.
    const char* ascending[] = {"1.0.0",     "1.0.0+0",    "1.0.0+00",    "1.0.0+1",     "1.0.0+01",
                               "1.0.0+2",   "1.0.0+10",   "1.0.0+10.0",  "1.0.0+10.a",  "1.0.0+A",
                               "1.0.0+a",   "1.0.0+a-b",  "1.0.0+b",     "1.0.0+b.1"};
    // Numeric identifiers compare by value (2 before 10), and with equal values the one with more
    // leading zeros ranks higher. Numbers come before letters, and a longer list follows its own
    // prefix. Both directions are checked.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_LT(order(ascending[i], ascending[i + 1]), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(order(ascending[i + 1], ascending[i]), 0) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(order("1.0.0+exp.sha.5114f85", "1.0.0+exp.sha.5114f85"), 0);
    EXPECT_EQ(order("2.0.0-beta.2", "2.0.0-beta.2"), 0);
    // A release with build metadata ranks above the same installed version without any.
    EXPECT_GT(order("2.1.0+20240501", "2.1.0"), 0);
}

}  // namespace
}  // namespace vorpa
