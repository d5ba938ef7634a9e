/*
 * Checks the path rules in three groups: what an update path may look like as text, which targets
 * may stand together in one update, and where a path leads below a real root. The first two are
 * tables run through parameterised tests and need no files; the third builds a small tree with
 * links, hard links and short names. The groups don't lean on each other: resolve_target is given
 * "../x" directly, so it has to hold its own bound without validation before it. Each refusal must
 * carry the right message, which shows that the intended rule fired and not another one.
 */
#include "transaction/path_safety.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/unicode_case.h"
#include "platform/path_checks.h"
#include "support/temp_dir.h"
#include "core/path_text.h"
#include "support/host_links.h"
#include "support/links.h"

namespace vorpa::transaction {
namespace {

using test::TempDir;

// The message repeats the input as given, before any change of separators: "C:\a" is quoted with
// its backslash.
std::string unsafe(const std::string& input) { return "不安全的更新路径: " + input; }

struct PathCase {
    const char* input;
    // Permits a separator at the end: "a/b/" becomes "a/b" with it and is refused without it.
    bool allow_directory;
    std::optional<std::string> result;  // nullopt: refused with `message`
    // Compared only when result is nullopt, so cases that pass leave it empty.
    std::string message = "";
};

// googletest finds this through the argument's namespace and shows the input in its output instead
// of the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class ValidateUpdatePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ValidateUpdatePath, FollowsTheRules) {
    const PathCase& c = GetParam();
    auto r = validate_update_path(c.input, c.allow_directory);
    if (c.result) {
        // The streamed error() is evaluated only if the assertion fails, which is when there is an
        // error to read. The *r in the other branch works the same way round.
        ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
        EXPECT_EQ(*r, *c.result);
    } else {
        ASSERT_FALSE(r.ok()) << c.input << " passed as " << *r;
        EXPECT_EQ(r.error(), c.message);
    }
}


// A device name is matched per path part, up to the first dot: "dir/aux.tar.gz" has the stem "aux"
// and is refused. COM and LPT need exactly one digit, and a superscript one counts too, so
// "COM1.dll" and "com².txt" fail while "COM0" and "COM10" pass. "/" is reported as empty, not
// unsafe, since nothing is left once its end separator is dropped. The lock name is matched in any
// letter case, but only as the whole path, so the same name below "sub" passes.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidateUpdatePath,
    ::testing::Values(
        PathCase{"resources/app.dll", false, "resources/app.dll"},
        PathCase{"a\\b", false, "a/b"},
        PathCase{"a/b/", true, "a/b"},
        PathCase{"a\\b\\", true, "a/b"},
        PathCase{"a/b/", false, std::nullopt, unsafe("a/b/")},
        PathCase{"a//b", false, std::nullopt, unsafe("a//b")},
        PathCase{"/a", false, std::nullopt, unsafe("/a")},
        PathCase{"./a", false, std::nullopt, unsafe("./a")},
        PathCase{"a/../b", false, std::nullopt, unsafe("a/../b")},
        PathCase{"C:/a", false, std::nullopt, unsafe("C:/a")},
        PathCase{"C:\\a", false, std::nullopt, unsafe("C:\\a")},
        PathCase{"", false, std::nullopt, "空更新路径"},
        PathCase{"/", true, std::nullopt, "空更新路径"},
        PathCase{"\\", true, std::nullopt, "空更新路径"},
        // Device names, with or without an extension, in any case.
        PathCase{"con", false, std::nullopt, unsafe("con")},
        PathCase{"Con.txt", false, std::nullopt, unsafe("Con.txt")},
        PathCase{"dir/aux.tar.gz", false, std::nullopt, unsafe("dir/aux.tar.gz")},
        PathCase{"COM1.dll", false, std::nullopt, unsafe("COM1.dll")},
        PathCase{"lpt\u00B3", false, std::nullopt, unsafe("lpt\u00B3")},
        PathCase{"com\u00B2.txt", false, std::nullopt, unsafe("com\u00B2.txt")},
        PathCase{"CLOCK$", false, std::nullopt, unsafe("CLOCK$")},
        PathCase{"conin$.x", false, std::nullopt, unsafe("conin$.x")},
        PathCase{"COM0", false, "COM0"},
        PathCase{"COM10", false, "COM10"},
        PathCase{"LPT0.txt", false, "LPT0.txt"},
        PathCase{"console", false, "console"},
        PathCase{"CON_", false, "CON_"},
        PathCase{"nul1", false, "nul1"},
        PathCase{"a/con/b", false, std::nullopt, unsafe("a/con/b")},
        // Windows drops blanks at the end of a device stem: these are the devices.
        PathCase{"resources/nul .txt", false, std::nullopt, unsafe("resources/nul .txt")},
        PathCase{"resources/CON .txt", false, std::nullopt, unsafe("resources/CON .txt")},
        PathCase{"COM1   .dll", false, std::nullopt, unsafe("COM1   .dll")},
        PathCase{"lpt\u00B9 .a.b", false, std::nullopt, unsafe("lpt\u00B9 .a.b")},
        PathCase{"clock$ .x/", true, std::nullopt, unsafe("clock$ .x/")},
        PathCase{"CON_ .txt", false, "CON_ .txt"},
        PathCase{" nul1 .txt", false, " nul1 .txt"},
        // Trailing dot or blank; dots elsewhere pass.
        PathCase{"a/b.", false, std::nullopt, unsafe("a/b.")},
        PathCase{"a /b", false, std::nullopt, unsafe("a /b")},
        PathCase{".hidden/x.y.z", false, ".hidden/x.y.z"},
        PathCase{" lead", false, " lead"},
        // Forbidden characters.
        PathCase{"a\tb", false, std::nullopt, unsafe("a\tb")},
        PathCase{"a\u0085b", false, std::nullopt, unsafe("a\u0085b")},
        PathCase{"a\x7f", false, std::nullopt, unsafe("a\x7f")},
        PathCase{"a<b", false, std::nullopt, unsafe("a<b")},
        PathCase{"a>b", false, std::nullopt, unsafe("a>b")},
        PathCase{"a\"b", false, std::nullopt, unsafe("a\"b")},
        PathCase{"a|b", false, std::nullopt, unsafe("a|b")},
        PathCase{"a?b", false, std::nullopt, unsafe("a?b")},
        PathCase{"a*b", false, std::nullopt, unsafe("a*b")},
        // Letters of any script.
        PathCase{"资源/柏舟.dll", false, "资源/柏舟.dll"},
        PathCase{"Ärger/straße/Ωμέγα", false, "Ärger/straße/Ωμέγα"},
        // The lock file only at the root.
        PathCase{".vorpa-updater-transaction.lock", false, std::nullopt, "更新包不能修改安装目录事务锁"},
        PathCase{".VORPA-Updater-Transaction.LOCK", false, std::nullopt, "更新包不能修改安装目录事务锁"},
        PathCase{".vorpa-updater-transaction.lock/", true, std::nullopt, "更新包不能修改安装目录事务锁"},
        PathCase{"sub/.vorpa-updater-transaction.lock", false, "sub/.vorpa-updater-transaction.lock"}));

// Stands apart from the table because PathCase holds a C string, which would end at the NUL.
TEST(ValidateUpdatePathNul, EmbeddedNulIsUnsafe) {
    std::string input("a\0b", 3);
    auto r = validate_file_path(input);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), unsafe(std::string("a\0b", 3)));
}

TEST(PathCompareKey, FullUpperCaseAndSeparators) {
    // Upper-casing can lengthen the text: "ß" becomes "SS". Backslashes turn into slashes, so both
    // spellings of a path share one key.
    EXPECT_EQ(path_compare_key("straße\\Resources/app.dll"), "STRASSE/RESOURCES/APP.DLL");
    // The single ligature character expands to the two letters F and I.
    EXPECT_EQ(path_compare_key("ﬁle"), "FILE");
    // A byte that is not valid UTF-8 becomes the replacement character instead of making the call
    // fail.
    EXPECT_EQ(path_compare_key("\xff"), "\uFFFD");
}

// One call of claim_update_target: the path, and whether it is claimed as a directory or as a
// file.
struct Claim {
    const char* path;
    bool directory;
};
// The claims go into one set in this order. Only the last may be refused; the earlier ones must
// pass, as they set the scene for it.
struct ClaimCase {
    std::vector<Claim> claims;
    std::string last_message;  // empty: every claim passes
};

// Marks a directory with a slash at its end, so that "res/" and "res" can be told apart in the
// test output.
void PrintTo(const ClaimCase& c, std::ostream* os) {
    for (const Claim& claim : c.claims) *os << claim.path << (claim.directory ? "/ " : " ");
}

class ClaimUpdateTarget : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimUpdateTarget, DuplicatesAndNesting) {
    const ClaimCase& c = GetParam();
    // A new set for each case, so claims from one row can't collide with those of another.
    UpdateTargetSet set;
    for (std::size_t i = 0; i < c.claims.size(); ++i) {
        auto r = claim_update_target(set, c.claims[i].path, c.claims[i].directory);
        bool last = i + 1 == c.claims.size();
        // A refusal is expected only at the last claim and only if the case names a message. An
        // early refusal fails the test in the other branch.
        if (last && !c.last_message.empty()) {
            ASSERT_FALSE(r.ok()) << c.claims[i].path;
            EXPECT_EQ(r.error(), c.last_message);
        } else {
            ASSERT_TRUE(r.ok()) << c.claims[i].path << ": " << r.error();
        }
    }
}

// Order matters for files and directories. After "res/a.dll", claiming "res" as a file is a
// conflict, because it is already a parent; claiming it as a directory passes. Claiming the same
// directory twice is a duplicate. Parents are compared by whole parts and without regard to case:
// "RES/sub/a.dll" conflicts with the file "res", while "resa" has nothing to do with the directory
// "res".
INSTANTIATE_TEST_SUITE_P(
    Table, ClaimUpdateTarget,
    ::testing::Values(
        ClaimCase{{{"resources/app.dll", false}, {"Resources/App.dll", false}},
                  "重复更新目标（含大小写或更新器别名）: Resources/App.dll"},
        ClaimCase{{{"straße", false}, {"STRASSE", false}}, "重复更新目标（含大小写或更新器别名）: STRASSE"},
        ClaimCase{{{"res", true}, {"RES", true}}, "重复更新目标（含大小写或更新器别名）: RES"},
        ClaimCase{{{"res", true}, {"res/a.dll", false}}, ""},
        ClaimCase{{{"res", false}, {"res/a.dll", false}}, "更新文件与目录冲突: res/a.dll"},
        ClaimCase{{{"res", false}, {"RES/sub/a.dll", false}}, "更新文件与目录冲突: RES/sub/a.dll"},
        ClaimCase{{{"res/a.dll", false}, {"res", false}}, "更新文件与目录冲突: res"},
        ClaimCase{{{"res/sub/a.dll", false}, {"Res", false}}, "更新文件与目录冲突: Res"},
        ClaimCase{{{"res/a.dll", false}, {"res", true}}, ""},
        ClaimCase{{{"res", false}, {"res/sub", true}}, "更新文件与目录冲突: res/sub"},
        ClaimCase{{{"resa", false}, {"res/a", false}, {"res", true}}, ""},
        ClaimCase{{{"a/b", false}, {"a/c", false}, {"a/b/c", false}}, "更新文件与目录冲突: a/b/c"}));

class ResolveTarget : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary directory may itself be reached through a link, and resolve_target refuses
        // links above the root too, so the root must start from the real path.
        auto canonical = platform::canonical_path(tmp_.path());
        ASSERT_TRUE(canonical.ok());
        // One level below the temporary directory, which leaves room for things that are outside
        // the root, such as "elsewhere" and "other-name".
        root_ = *canonical / "root";
        fs::create_directories(root_ / "res");
    }
    TempDir tmp_;
    fs::path root_;
};

TEST_F(ResolveTarget, JoinsBelowTheRoot) {
    // Neither res/sub nor new.dll exists: missing parts don't stop a target from resolving, as an
    // update may add them.
    auto r = resolve_target(root_, "res/sub/new.dll");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, root_ / "res" / "sub" / "new.dll");
    test::write_file(root_ / "res" / "a.dll", "x");
    EXPECT_TRUE(resolve_target(root_, "res/a.dll").ok());
    EXPECT_TRUE(resolve_target(root_, "res").ok());
}

TEST_F(ResolveTarget, RefusesTargetsOutsideTheRoot) {
    auto r = resolve_target(root_, "../x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "目标超出安装目录");
    // With std::filesystem's operator/ a rooted right side replaces the directories on the left,
    // so a plain join would end outside the root.
    r = resolve_target(root_, "/etc/passwd");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "目标超出安装目录");
}

TEST_F(ResolveTarget, RefusesLinksOnTheTargetAndItsAncestors) {
    fs::create_directories(tmp_ / "elsewhere");
    VORPA_ASSERT_HOST_SYMLINK(tmp_ / "elsewhere", root_ / "linked");
    // The file does not exist behind the link; the link on the way is reason enough. The message
    // names the link, not the target below it.
    auto r = resolve_target(root_, "linked/a.dll");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "更新路径包含链接/reparse point: " + path_to_utf8(root_ / "linked"));
    r = resolve_target(root_, "linked");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "更新路径包含链接/reparse point: " + path_to_utf8(root_ / "linked"));
}

TEST_F(ResolveTarget, RefusesALinkThatLeadsNowhereAtTheTarget) {
    VORPA_SKIP_UNDER_WINE("dangling-host-links");
    // Nothing exists at the link's destination. A check that follows links, as fs::exists does,
    // would report no file here, so the link itself has to be looked at.
    VORPA_ASSERT_HOST_SYMLINK(tmp_ / "elsewhere" / "missing", root_ / "res" / "dangling.dll");
    auto r = resolve_target(root_, "res/dangling.dll");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "更新路径包含链接/reparse point: " + path_to_utf8(root_ / "res" / "dangling.dll"));
}

TEST_F(ResolveTarget, ALinkAboveTheRootFailsEveryTarget) {
    // The root's parent is replaced by a link to itself after the root was canonicalised.
    fs::path parent = root_.parent_path();
    // The directory is moved to a sibling name, which frees its old name for the link. root_ then
    // still reaches the same files, but through that link.
    fs::path outer = parent.parent_path() / path_from_utf8(path_to_utf8(parent.filename()) + "-real");
    fs::rename(parent, outer);
    VORPA_ASSERT_HOST_SYMLINK(outer, parent);
    auto r = resolve_target(root_, "res/a.dll");
    ASSERT_FALSE(r.ok());
    // The message names the parent, so the check covers the directories above the root and not
    // just the part below it.
    EXPECT_EQ(r.error(), "更新路径包含链接/reparse point: " + path_to_utf8(parent));
    // The link has to go first, because the rename needs its name back. This restores the real
    // directory for the fixture.
    ASSERT_TRUE(test::remove_host_symlink(parent));
    fs::rename(outer, parent);
}

TEST_F(ResolveTarget, RefusesAFileWithASecondHardLink) {
    test::write_file(root_ / "res" / "shared.dll", "x");
    // The second name lies outside the root, yet it shares the file's content: writing in place
    // through one would change the other.
    fs::create_hard_link(root_ / "res" / "shared.dll", tmp_ / "other-name");
    auto r = resolve_target(root_, "res/shared.dll");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "目标存在多重硬链接，已停止更新: " + path_to_utf8(root_ / "res" / "shared.dll"));
    // With the second name gone the link count is back to one, and the same path resolves: the
    // refusal depends on the file's present state only.
    fs::remove(tmp_ / "other-name");
    EXPECT_TRUE(resolve_target(root_, "res/shared.dll").ok());
}

#ifdef _WIN32
// A short 8.3 name opens the file or folder whose own name is the long one: a target named so
// would change a file that the path does not name, such as a user's file beside the program's.
TEST_F(ResolveTarget, RefusesAShortNameOfAnotherEntry) {
    const fs::path user_file = root_ / "res" / "mylongusernotes.txt";
    const fs::path user_dir = root_ / "res" / "my long folder";
    test::write_file(user_file, "mine");
    fs::create_directories(user_dir);
    test::write_file(user_dir / "a.dll", "a");
    auto file_alias = test::short_name(user_file);
    auto dir_alias = test::short_name(user_dir);
    // Short names are an option of the volume, so without them there is nothing to test.
    if (!file_alias || !dir_alias) GTEST_SKIP() << "this volume keeps no short names";

    const std::string mismatch = "更新路径与文件实际名称不符: ";
    auto r = resolve_target(root_, "res/" + *file_alias);
    ASSERT_FALSE(r.ok()) << *file_alias << " resolved to " << path_to_utf8(*r);
    EXPECT_EQ(r.error(), mismatch + path_to_utf8(root_ / "res" / path_from_utf8(*file_alias)));
    // Through a folder's short name, to an existing file and to a new one alike.
    for (const char* below : {"a.dll", "new.dll", "sub/new.dll"}) {
        SCOPED_TRACE(below);
        r = resolve_target(root_, "res/" + *dir_alias + "/" + below);
        ASSERT_FALSE(r.ok());
        // Only the start is compared, which leaves open which path the message quotes for a folder
        // alias.
        EXPECT_EQ(r.error().substr(0, mismatch.size()), mismatch);
    }
    // The long names themselves, in any letter case, name the same entries as ever.
    EXPECT_TRUE(resolve_target(root_, "res/mylongusernotes.txt").ok());
    // Windows ignores letter case when it opens a file, so a difference in case alone must not
    // count as another name.
    EXPECT_TRUE(resolve_target(root_, "RES/MyLongUserNotes.TXT").ok());
    EXPECT_TRUE(resolve_target(root_, "res/my long folder/new.dll").ok());
    EXPECT_EQ(test::read_file(user_file), "mine");
}
#endif

TEST(RejectReparsePoint, MissingPassesLinkFails) {
    TempDir tmp;
    // A path whose parent is missing too passes, since there is no link to refuse.
    EXPECT_TRUE(reject_reparse_point(tmp / "missing" / "deeper").ok());
    // The first argument, where the link leads, was not created either: a link to nothing is still
    // refused, unlike a missing path.
    VORPA_ASSERT_SYMLINK(tmp / "x", tmp / "l");
    auto r = reject_reparse_point(tmp / "l");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "更新路径包含链接/reparse point: " + path_to_utf8(tmp / "l"));
}

}  // namespace
}  // namespace vorpa::transaction
