/*
 * Tests the checks made on an offered release: its version must parse and must not be older than
 * the installed one, and its files must fit on the volumes involved. The arithmetic is tested
 * apart from the disk: manifest_with_sizes builds a manifest whose file sizes sum to S, and
 * release_space_needs turns S and the uninstall program's state and size into byte counts.
 * check_release_space is then run against real directories in a TempDir, with needs so large or so
 * small that the outcome does not depend on the machine.
 */
#include "deploy/release_checks.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/path_text.h"
#include "platform/file.h"
#include "platform/system_queries.h"
#include "support/temp_dir.h"

namespace vorpa::deploy {
namespace {

using test::TempDir;

SemVer version(std::string_view text) {
    auto v = parse_semver(text);
    EXPECT_TRUE(v) << text;
    return *v;
}

TEST(ReleaseVersion, InvalidVersionText) {
    Manifest manifest;
    // A version needs all three numbers, so "1.4" is refused. In "1.4.2+7" the part after the plus
    // sign is kept and comes out as build.
    manifest.version = "1.4";
    auto parsed = parse_release_version(manifest);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), "官网版本无效");
    manifest.version = "1.4.2+7";
    ASSERT_TRUE(parse_release_version(manifest));
    EXPECT_EQ(parse_release_version(manifest)->build, "7");
}

TEST(ReleaseVersion, OnlyAnOlderReleaseIsRefused) {
    struct Case {
        const char* release;
        std::optional<const char*> installed;
        bool accepted;
    };
    const Case cases[] = {
        {"1.4.2", std::nullopt, true},        // nothing installed: no rule
        {"1.4.2", "1.4.2", true},             // a repair
        {"1.4.2", "1.4.1", true},             // an update
        {"1.4.2", "1.4.3", false},
        {"1.4.2", "1.10.0", false},           // numbers, not text
        {"2.0.0-rc.1", "2.0.0", false},       // a pre-release ranks below its release
        {"2.0.0+5", "2.0.0", true},           // build metadata above none
        {"2.0.0", "2.0.0+5", false},
        {"2.0.0+10", "2.0.0+9", true},
        {"2.0.0+9", "2.0.0+10", false},
    };
    for (const Case& c : cases) {
        // Stays empty when the case names no installed version, which is how
        // check_release_not_older is told that there is nothing to compare with.
        std::optional<SemVer> installed;
        if (c.installed) installed = version(*c.installed);
        auto checked = check_release_not_older(version(c.release), installed);
        EXPECT_EQ(checked.ok(), c.accepted) << c.release << " over " << c.installed.value_or("none");
        if (!checked) {
            EXPECT_EQ(checked.error(), "官网程序版本低于本机版本，请保留当前安装");
        }
    }
}

// The running number keeps the paths distinct (resources/f0, resources/f1 and so on), and each
// file gets the same well-formed 64-character digest. The space checks depend on the sizes alone:
// their sum is S, while package is the separate download size.
Manifest manifest_with_sizes(std::initializer_list<std::uint64_t> sizes, std::uint64_t package = 10) {
    Manifest manifest;
    manifest.package_size_bytes = package;
    int n = 0;
    for (std::uint64_t size : sizes) manifest.files.push_back({fmt::format("resources/f{}", n++), size, std::string(64, 'a')});
    return manifest;
}

TEST(ReleaseSpace, NeedsOnEachVolume) {
    using Status = UninstallProgramStatus;
    struct Case {
        const char* name;
        Status uninstall;
        std::uint64_t own;
        bool same_volume;
        std::uint64_t staging, target;
    };
    // S = 1000 throughout.
    const Case cases[] = {
        {"absent, other volume", Status::absent(), 300, false, 2000, 1300},
        {"absent, same volume", Status::absent(), 300, true, 2300, 1300},
        {"ours and smaller", Status::ours(100), 300, false, 2100, 1200},
        {"ours and smaller, same volume", Status::ours(100), 300, true, 2300, 1200},
        // A larger copy of ours adds nothing to the target but still counts in the staging.
        {"ours and larger", Status::ours(500), 300, true, 2500, 1000},
        {"foreign", Status::foreign(), 300, true, 2000, 1000},
    };
    for (const Case& c : cases) {
        // The sizes 600 + 400 + 0 give S = 1000. Growth is what the new uninstall program adds to
        // the target: all of own when absent, the excess over our old copy, or 0 when it is
        // foreign or the old copy is larger. Target is S + growth. Staging is 2 S plus our old
        // copy, plus the growth if both share a volume. So ours(100) with own 300 on one volume
        // gives 2000 + 100 + 200 = 2300 and 1000 + 200 = 1200.
        auto needs = release_space_needs(manifest_with_sizes({600, 400, 0}, 777), c.uninstall, c.own, c.same_volume);
        ASSERT_TRUE(needs) << c.name;
        EXPECT_EQ(needs->download, 777u) << c.name;
        EXPECT_EQ(needs->staging, c.staging) << c.name;
        EXPECT_EQ(needs->target, c.target) << c.name;
    }
}

TEST(ReleaseSpace, Overflows) {
    const std::uint64_t max = UINT64_MAX;
    // 2^63, the smallest S for which 2 S no longer fits in 64 bits.
    const std::uint64_t half = std::uint64_t{1} << 63;
    struct Case {
        Manifest manifest;
        UninstallProgramStatus uninstall;
        std::uint64_t own;
        bool same_volume;
        const char* message;
    };
    // Each row makes one sum overflow first. With S = 2^63 - 10 and ours(30), the target still
    // fits, but staging is 2^64 - 20 + 30. With S = 2^62 and ours(2^63), doubling still fits and
    // only adding the old copy reaches 2^64.
    const Case cases[] = {
        {manifest_with_sizes({max, 1}), UninstallProgramStatus::foreign(), 0, false, "发布清单的文件大小溢出"},
        {manifest_with_sizes({max - 5}), UninstallProgramStatus::absent(), 10, false, "目标空间计算溢出"},
        // Tested before the staging sum, which would overflow as well.
        {manifest_with_sizes({half, half - 1}), UninstallProgramStatus::absent(), 10, false, "目标空间计算溢出"},
        {manifest_with_sizes({half}), UninstallProgramStatus::foreign(), 0, false, "暂存空间计算溢出"},
        {manifest_with_sizes({half - 10}), UninstallProgramStatus::ours(30), 0, false, "暂存空间计算溢出"},
        {manifest_with_sizes({half / 2}), UninstallProgramStatus::ours(half), 0, false, "暂存空间计算溢出"},
    };
    for (const Case& c : cases) {
        auto needs = release_space_needs(c.manifest, c.uninstall, c.own, c.same_volume);
        ASSERT_FALSE(needs) << c.message;
        EXPECT_EQ(needs.error(), c.message);
    }
    // Just below the limits.
    auto fits = release_space_needs(manifest_with_sizes({half - 1}), UninstallProgramStatus::absent(), 1, false);
    // S = 2^63 - 1 doubles to 2^64 - 2, and the one byte of the uninstall program raises the
    // target to 2^63. It is not in the staging sum because the volumes differ.
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->staging, max - 1);
    EXPECT_EQ(fits->target, half);
}

// Rounds up to whole MiB, as the comparison adds 1 for any remainder: 2^60 bytes give 2^40 MiB,
// and 2^60 + 11 bytes give 2^40 + 1.
std::string short_of_space(std::uint64_t need) {
    return fmt::format("磁盘空间不足，预计需要 {} MiB", need / (1024 * 1024) + (need % (1024 * 1024) != 0));
}

TEST(ReleaseSpace, ChecksTheJobDirectoryThenTheTemporaryDirectoryThenTheTarget) {
    TempDir dir;
    fs::create_directories(dir / "job");
    fs::create_directories(dir / "tmp");
    // check_release_space takes no temporary directory as an argument, so the test steers it
    // through the environment.
    test::EnvGuard tmpdir("TMPDIR", path_to_utf8(dir / "tmp"));
    const fs::path install = dir / "apps" / "Vorpa";  // not made yet: its nearest existing ancestor counts
    const std::uint64_t huge = std::uint64_t{1} << 60;  // more than any test machine has

    // The first need that does not fit supplies the message, so the number in it shows which check
    // refused. Here only the package is huge, while the single listed file has one byte.
    auto download = check_release_space(install, dir / "job", manifest_with_sizes({1}, huge),
                                        UninstallProgramStatus::foreign(), 0);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error(), short_of_space(huge));

    // S = huge / 2 + 3: the staging need (2 S, plus G = 5 on this one volume) is tested next.
    ASSERT_TRUE(temp_on_install_volume(install, dir / "tmp"));
    // The package size is back at its default of 10 bytes, so the download check passes. Staging
    // needs 2^60 + 11 bytes. Had the target been tested first, the message would name about half
    // of that, S + 5.
    auto staging = check_release_space(install, dir / "job", manifest_with_sizes({huge / 2, 3}),
                                       UninstallProgramStatus::absent(), 5);
    ASSERT_FALSE(staging);
    EXPECT_EQ(staging.error(), short_of_space(huge + 6 + 5));

    // S = 1024, so staging needs 2048 + 5000 = 7048 bytes on the shared volume.
    EXPECT_TRUE(check_release_space(install, dir / "job", manifest_with_sizes({1000, 24}),
                                    UninstallProgramStatus::absent(), 5000)
                    .ok());
}

TEST(ReleaseSpace, UnknownVolumesAreNotTheSame) {
    TempDir dir;
    // Neither a nor b exists, so the volume is read from the temporary directory above them.
    EXPECT_TRUE(temp_on_install_volume(dir / "a" / "b", dir.path()));
    // A relative path has no existing ancestor the volume could be read from.
    EXPECT_FALSE(temp_on_install_volume("no-such-vorpa-volume-dir/x", dir.path()));
    // An unknown volume on either side must give false, hence the same pair with the arguments
    // swapped.
    EXPECT_FALSE(temp_on_install_volume(dir.path(), "no-such-vorpa-volume-dir/x"));
}

}  // namespace
}  // namespace vorpa::deploy
