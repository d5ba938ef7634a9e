/*
 * Checks which texts parse_semver accepts, how it splits them into fields, and the order
 * compare_semver_precedence gives the results. Unlike a full ordering, precedence leaves build
 * metadata out.
 */
#include "core/semver.h"

#include <gtest/gtest.h>

namespace vorpa {
namespace {

TEST(SemVer, ParsesValidVersions) {
    auto v = parse_semver("1.2.3-beta.1+exp.5");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 2u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre_release, "beta.1");
    EXPECT_EQ(v->build, "exp.5");
    for (std::string_view ok : {"0.0.0", "10.20.30", "1.0.0-alpha-a.b-c", "1.0.0+001", "1.0.0-0.3.7", "1.0.0-x-y-z.--"})
        EXPECT_TRUE(parse_semver(ok)) << ok;
}

TEST(SemVer, RefusesInvalidVersions) {
    // Leading zeros are refused in the three numbers and in numeric pre-release identifiers,
    // though build metadata such as 001 may have them. 18446744073709551616 is one more than 64
    // bits hold.
    for (std::string_view bad : {"1.2", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+",
                                 "1.2.3-01", "1.2.3-a..b", "1.2.3-a+b+c", "1.2.3.4", "", "1.2.a",
                                 "18446744073709551616.0.0", "1.2.3-é"})
        EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVer, PrecedenceFollowsTheStandard) {
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0"};
    // Each neighbour pair is compared both ways. Numeric identifiers go by value, so beta.2 comes
    // before beta.11, and a pre-release comes before its release.
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = *parse_semver(ordered[i]), b = *parse_semver(ordered[i + 1]);
        EXPECT_LT(compare_semver_precedence(a, b), 0) << ordered[i];
        EXPECT_GT(compare_semver_precedence(b, a), 0) << ordered[i];
    }
    EXPECT_EQ(compare_semver_precedence(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")), 0);
}

}  // namespace
}  // namespace vorpa
