/*
 * Checks the path helpers against real directories, files and symbolic links made in a fresh
 * temporary directory. Most cases start from the canonical form of that directory and compare
 * whole paths, so a helper that resolves too much or too little shows up as a different path.
 * Failure is an empty optional, or false for the comparison.
 */
#include "platform/path_functions.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(NearestExistingDir, WalksUpToADirectory) {
    TempDir dir;
    // The temporary directory may itself lie behind a link. Without the canonical form the
    // expected paths could differ from the results for that reason alone.
    const fs::path real = fs::canonical(dir.path());
    fs::create_directories(real / "a" / "b");
    test::write_file(real / "a" / "file", "x");

    EXPECT_EQ(nearest_existing_dir(real / "a" / "b"), real / "a" / "b");
    EXPECT_EQ(nearest_existing_dir(real / "a" / "b" / "c" / "d"), real / "a" / "b");
    // "file" exists but is no directory, so the walk goes past it and stops at "a".
    EXPECT_EQ(nearest_existing_dir(real / "a" / "file" / "x"), real / "a");
    // A relative path none of whose parts exist gives no result; it does not fall back to the
    // current directory.
    EXPECT_EQ(nearest_existing_dir("surely-missing-vorpa-dir/x/y"), std::nullopt);
    VORPA_ASSERT_SYMLINK(real / "a", real / "alias");
    EXPECT_EQ(nearest_existing_dir(real / "alias" / "new"), real / "alias");  // links are followed
}

TEST(CanonicalizeAllowMissing, AppendsTheMissingTailToTheCanonicalAncestor) {
    TempDir dir;
    const fs::path real = fs::canonical(dir.path());
    fs::create_directories(real / "Programs");

    EXPECT_EQ(canonicalize_allow_missing(real / "Programs"), real / "Programs");
    EXPECT_EQ(canonicalize_allow_missing(real / "Programs" / "Vorpa" / "bin"), real / "Programs" / "Vorpa" / "bin");
    EXPECT_EQ(canonicalize_allow_missing(real / "." / "Programs" / "." / "Vorpa"), real / "Programs" / "Vorpa");
    // The trailing slash must not survive: a std::filesystem path ending in a slash has an empty
    // last element and compares unequal to one without it.
    EXPECT_EQ(canonicalize_allow_missing(path_to_utf8(real) + "/Programs/Vorpa/"), real / "Programs" / "Vorpa");
    // A plain file used as a directory counts as "not found".
    test::write_file(real / "file", "x");
    EXPECT_EQ(canonicalize_allow_missing(real / "file" / "x"), real / "file" / "x");
    VORPA_ASSERT_SYMLINK(real / "Programs", real / "link");
    // The existing ancestor here is the link, which resolves to "Programs"; the missing
    // "Vorpa/bin" is then appended to that target, not to the link.
    EXPECT_EQ(canonicalize_allow_missing(real / "link" / "Vorpa" / "bin"), real / "Programs" / "Vorpa" / "bin");
}

TEST(CanonicalizeAllowMissing, RefusesRelativePathsAndParentComponents) {
    TempDir dir;
    const fs::path real = fs::canonical(dir.path());
    fs::create_directories(real / "a");
    EXPECT_EQ(canonicalize_allow_missing("relative/Vorpa"), std::nullopt);
    EXPECT_EQ(canonicalize_allow_missing(""), std::nullopt);
    // Refused although "a" exists and the path would resolve: a parent component is enough for
    // refusal, whether what precedes it exists or, as in the next case, does not.
    EXPECT_EQ(canonicalize_allow_missing(real / "a" / ".." / "a"), std::nullopt);
    EXPECT_EQ(canonicalize_allow_missing(real / "missing" / ".."), std::nullopt);
    // A link loop is neither found nor "not found".
    VORPA_ASSERT_SYMLINK(real / "loop", real / "loop");
    EXPECT_EQ(canonicalize_allow_missing(real / "loop" / "x"), std::nullopt);
}

TEST(SameExistingPath, ComparesCanonicalFormsIgnoringCase) {
    TempDir dir;
    const fs::path real = fs::canonical(dir.path());
    fs::create_directories(real / "Vorpa");
    fs::create_directories(real / "Other");

    EXPECT_TRUE(same_existing_path(real / "Vorpa", real / "Vorpa"));
    EXPECT_TRUE(same_existing_path(real / "Vorpa", path_to_utf8(real) + "/Vorpa/"));
    EXPECT_TRUE(same_existing_path(real / "Vorpa", real / "." / "Vorpa"));
    // One side uses the directory as it was handed out, the other its canonical form, so the two
    // spellings may differ and must still match.
    EXPECT_TRUE(same_existing_path(dir.path() / "Vorpa", real / "Vorpa"));
    EXPECT_FALSE(same_existing_path(real / "Vorpa", real / "Other"));
    EXPECT_FALSE(same_existing_path(real / "Vorpa", real / "Missing"));
    // Equal spelling is not enough: a path that does not exist has no canonical form to compare,
    // so it is not even the same as itself.
    EXPECT_FALSE(same_existing_path(real / "Missing", real / "Missing"));

    // The comparison is on lower-case text by the Unicode rules, as on a case-insensitive volume.
    fs::create_directories(real / u8"ÄRGER");
    // On a case-sensitive volume this makes a second directory, on a case-insensitive one it finds
    // the first. The comparison must give true either way.
    fs::create_directories(real / u8"ärger");
    EXPECT_TRUE(same_existing_path(real / u8"ÄRGER", real / u8"ärger"));
    VORPA_ASSERT_SYMLINK(real / "Vorpa", real / "alias");
    EXPECT_TRUE(same_existing_path(real / "Vorpa", real / "alias"));
}

}  // namespace
}  // namespace vorpa::platform
