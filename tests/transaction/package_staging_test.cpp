/*
 * Runs stage_package on small zip archives built in memory and checks the returned Status, the
 * plan left in the transaction's operations, the files in its stage directory and the last journal
 * record. Every staging call begins a new transaction on the same root, so one test can stage
 * several packages in turn. Staging must only plan: the root changes when a test goes on to
 * prepare_operations and then apply_operation for each index. Refusals are compared as whole
 * messages, so the wording and the name quoted in it are part of what is tested.
 */
#include "transaction/package_staging.h"

#include <gtest/gtest.h>

#include "support/zip_writer.h"
#include "transaction_fixture.h"
#include "core/path_text.h"
#include "support/links.h"

namespace vorpa::transaction {
namespace {

using test::build_zip;
using test::ZipTestEntry;
using testing::journal_lines;
using testing::last_journal_line;
using testing::snapshot;
using testing::Tree;

class PackageStagingTest : public testing::TransactionTest {
protected:
    // These two files give later cases something to replace or collide with. The snapshot is taken
    // once both exist, so it describes the installation before any package touches it.
    void SetUp() override {
        fs::create_directories(root_ / "resources");
        test::write_file(root_ / "vorpa.exe", "old exe");
        test::write_file(root_ / "resources" / "old.dll", "old dll");
        start_ = snapshot(root_);
    }

    // Stages a package built from entries into a fresh transaction: the result of stage_package.
    Status stage(const std::vector<ZipTestEntry>& entries) { return stage_bytes(build_zip(entries)); }
    // Takes raw bytes so that a test can also stage something that is no zip. A failure to begin
    // the transaction or to open the package comes back in the same Status as a staging failure,
    // so callers print error() when they expect success.
    Status stage_bytes(const std::string& bytes) {
        tx_.reset();  // releases the lock of the previous one
        auto tx = begin_transaction(root_);
        if (!tx) return fail(tx.error());
        tx_.emplace(std::move(*tx));
        fs::path path = base_ / "package.zip";
        test::write_file(path, bytes);
        auto package = platform::File::open(path, {.access = platform::kAccessRead, .share = platform::kShareRead});
        if (!package) return fail(package.error().text());
        return stage_package(*tx_, std::move(*package));
    }
    // The index is the entry's position in the archive, with directories counted: the second entry
    // is stage/1.data. Needs a transaction in tx_, so call it after stage.
    std::string staged_path(std::size_t index) const {
        return path_to_utf8(tx_->transaction_dir / "stage" / (std::to_string(index) + ".data"));
    }
    // The failure of staging these entries; the root must be untouched.
    std::string refusal(const std::vector<ZipTestEntry>& entries) {
        // Taken here rather than from start_, because some tests add files of their own before
        // they call this.
        Tree before = snapshot(root_);
        auto staged = stage(entries);
        // EXPECT, not ASSERT: a googletest ASSERT returns without a value, which a function
        // returning a string can't do.
        EXPECT_FALSE(staged.ok());
        EXPECT_EQ(snapshot(root_), before);
        // An unexpected success gives an empty string, so the caller's comparison with its message
        // fails as well.
        return staged.ok() ? std::string() : staged.error();
    }

    Tree start_;
    // Kept after stage returns, also after a failed staging, so that tests can inspect the partial
    // plan and the stage directory.
    std::optional<InstallTransaction> tx_;
};

TEST_F(PackageStagingTest, PlansEntriesInArchiveOrderAndStagesFilesByEntryIndex) {
    // Directories take an index too. The files are entries 1, 3 and 4, so they land in 1.data,
    // 3.data and 4.data, and 0.data must not exist.
    auto staged = stage({
        {.name = "resources/", .data = ""},
        {.name = "vorpa.exe", .data = "new exe"},
        {.name = "resources\\sub\\", .data = ""},
        {.name = "resources/sub/new.dll", .data = std::string(100000, 'z')},
        {.name = "resources/old.dll", .data = "new dll", .method = 0},
    });
    ASSERT_TRUE(staged.ok()) << staged.error();
    const auto& ops = tx_->operations;
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0].relative, "resources");
    EXPECT_TRUE(ops[0].is_directory && !ops[0].staged);
    EXPECT_EQ(ops[1].relative, "vorpa.exe");
    EXPECT_EQ(path_to_utf8(*ops[1].staged), staged_path(1));
    // The name was written with backslashes and a trailing one: the plan holds it with forward
    // slashes and no end separator.
    EXPECT_EQ(ops[2].relative, "resources/sub");
    EXPECT_TRUE(ops[2].is_directory);
    EXPECT_EQ(path_to_utf8(*ops[3].staged), staged_path(3));
    EXPECT_EQ(ops[4].relative, "resources/old.dll");
    for (const auto& op : ops) EXPECT_FALSE(op.backup.has_value());
    EXPECT_EQ(test::read_file(staged_path(1)), "new exe");
    EXPECT_EQ(test::read_file(staged_path(3)), std::string(100000, 'z'));
    EXPECT_EQ(test::read_file(staged_path(4)), "new dll");
    EXPECT_FALSE(fs::exists(staged_path(0)));
    // The count covers directories as well: two directories and three files make 5.
    EXPECT_EQ(last_journal_line(tx_->transaction_dir), R"({"operations":5,"state":"validated"})");
    EXPECT_EQ(snapshot(root_), start_);

    // And the plan applies.
    ASSERT_TRUE(prepare_operations(*tx_).ok());
    // Plan order puts the directory resources/sub, index 2, ahead of new.dll inside it, index 3.
    for (std::size_t i = 0; i < ops.size(); ++i) ASSERT_TRUE(apply_operation(*tx_, i).ok());
    EXPECT_EQ(test::read_file(root_ / "vorpa.exe"), "new exe");
    EXPECT_EQ(test::read_file(root_ / "resources" / "sub" / "new.dll"), std::string(100000, 'z'));
}

TEST_F(PackageStagingTest, EmptyArchiveJournalsZeroOperations) {
    // An archive without entries is a success, not an error, and still gets its "validated"
    // record.
    ASSERT_TRUE(stage({}).ok());
    EXPECT_TRUE(tx_->operations.empty());
    EXPECT_EQ(last_journal_line(tx_->transaction_dir), R"({"operations":0,"state":"validated"})");
}

TEST_F(PackageStagingTest, RefusesNamesThatLeaveThePackage) {
    // Both kinds of slash separate parts. In "a/../../x" the first ".." returns to the package's
    // top and the second leaves it; "c:x" has no slash but still names a drive.
    for (std::string name : {"../x", "/x", "\\x", "C:/x", "c:x", "a/../../x", "\\\\server\\share\\x"})
        EXPECT_EQ(refusal({{.name = name, .data = "x"}}), "压缩包路径越界: " + name) << name;
    // The explicit length keeps the bytes after the NUL; built from the literal alone, the string
    // would end at "a".
    std::string nul("a\0b", 3);
    EXPECT_EQ(refusal({{.name = nul, .data = "x"}}), "压缩包路径越界: " + nul);
    // Inside the package, but not a safe update path.
    EXPECT_EQ(refusal({{.name = "a/../b", .data = "x"}}), "不安全的更新路径: a/../b");
    EXPECT_EQ(refusal({{.name = "./a", .data = "x"}}), "不安全的更新路径: ./a");
    // AUX is a device name on Windows even with an extension.
    EXPECT_EQ(refusal({{.name = "aux.dll", .data = "x"}}), "不安全的更新路径: aux.dll");
    EXPECT_EQ(refusal({{.name = ".vorpa-updater-transaction.lock", .data = "x"}}), "更新包不能修改安装目录事务锁");
}

TEST_F(PackageStagingTest, NameChecksNeedNoArchive) {
    // Climbing is allowed as long as the path never rises above its start: a, a/b, back to a, then
    // a/c.
    EXPECT_TRUE(name_stays_inside("a/b/../c"));
    EXPECT_TRUE(name_stays_inside("./a"));
    EXPECT_TRUE(name_stays_inside("1:/x"));  // not a drive: the path rules refuse the colon later
    EXPECT_FALSE(name_stays_inside(".."));
    // One step down and two up ends one level above the start, with backslashes counted as
    // separators.
    EXPECT_FALSE(name_stays_inside("a\\..\\.."));
}

TEST_F(PackageStagingTest, SymbolicLinkEntriesAreRefusedOnlyWhenMadeOnUnix) {
    // The mode is octal: file type 0120000, a symbolic link, with permissions 0777.
    EXPECT_EQ(refusal({{.name = "resources/link", .data = "../../etc/passwd", .method = 0, .unix_mode = 0120777}}),
              "更新包不允许符号链接: resources/link");
    // The same entry written by a Windows tool has no Unix mode: an ordinary file.
    auto staged = stage({{.name = "resources/link", .data = "../../etc/passwd", .method = 0, .dos_attributes = 0x20}});
    ASSERT_TRUE(staged.ok()) << staged.error();
    // The link's target text is staged as plain file content.
    EXPECT_EQ(test::read_file(staged_path(0)), "../../etc/passwd");
}

TEST_F(PackageStagingTest, DirectoryEntryDataIsReadAndChecked) {
    // A directory needs no data, but its bytes are still read against the checksum, so a wrong one
    // refuses the package. The next staging has the same bytes without the forced checksum and
    // passes.
    EXPECT_EQ(refusal({{.name = "data/", .data = "unexpected", .crc = 7}}), "校验压缩目录条目: CRC校验失败: data/");
    ASSERT_TRUE(stage({{.name = "data/", .data = "unexpected"}}).ok());
    EXPECT_TRUE(tx_->operations[0].is_directory);
}

TEST_F(PackageStagingTest, DuplicatesAndConflictsWithTheTree) {
    EXPECT_EQ(refusal({{.name = "Resources/A.dll", .data = "1"}, {.name = "resources/a.DLL", .data = "2"}}),
              "重复更新目标（含大小写或更新器别名）: resources/a.DLL");
    // The full upper case of "ß" is "SS", so both names become STRASSE.DLL. The message quotes the
    // later entry as it was spelled.
    EXPECT_EQ(refusal({{.name = "straße.dll", .data = "1"}, {.name = "STRASSE.DLL", .data = "2"}}),
              "重复更新目标（含大小写或更新器别名）: STRASSE.DLL");
    // The first entry makes plugin a file, while the second needs it to be a directory.
    EXPECT_EQ(refusal({{.name = "plugin", .data = "1"}, {.name = "plugin/x.dll", .data = "2"}}),
              "更新文件与目录冲突: plugin/x.dll");
    // This and the next case collide with what SetUp put on disk, not with another entry.
    EXPECT_EQ(refusal({{.name = "resources", .data = "file over directory"}}), "文件目标是目录: resources");
    EXPECT_EQ(refusal({{.name = "vorpa.exe/", .data = ""}}), "目录与现有文件冲突");
}

TEST_F(PackageStagingTest, DamagedDataFailsWithTheExtractionContext) {
    std::string data(50000, 'q');
    std::string packed = test::deflate_raw(data);
    EXPECT_EQ(refusal({{.name = "a.dll", .data = data, .crc = 1}}), "解压/CRC校验失败: CRC校验失败: a.dll");
    // Three bytes are cut from the end of the deflate stream, so the input runs out before the
    // data is complete.
    EXPECT_EQ(refusal({{.name = "b.dll", .data = data, .compressed = packed.substr(0, packed.size() - 3)}}),
              "解压/CRC校验失败: 压缩数据被截断: b.dll");
    // The data expands to 50000 bytes against a declared 10: extraction must stop at the declared
    // size instead of writing on.
    EXPECT_EQ(refusal({{.name = "c.dll", .data = data, .declared_size = 10}}),
              "解压/CRC校验失败: 解压后的大小超过目录中的大小: c.dll");
    // Bit 0 of a zip entry's flags marks encryption. This and the unknown method fail under the
    // reading prefix, not the extraction one.
    EXPECT_EQ(refusal({{.name = "d.dll", .data = "x", .extra_flags = 1}}), "读取压缩条目: 不支持加密的ZIP条目: d.dll");
    EXPECT_EQ(refusal({{.name = "e.dll", .data = "x", .method = 14}}), "读取压缩条目: 不支持的压缩方法 14: e.dll");
    auto not_zip = stage_bytes("this is not a zip archive at all");
    EXPECT_EQ(not_zip.error(), "读取程序包: 不是ZIP文件（找不到中央目录结尾）");
}

TEST_F(PackageStagingTest, TheFirstFailureEndsStaging) {
    auto staged = stage({{.name = "ok.dll", .data = "1"}, {.name = "../bad", .data = "2"}, {.name = "later.dll", .data = "3"}});
    ASSERT_FALSE(staged.ok());
    // The plan keeps what came before the failure: ok.dll at index 0 with its staged file, and
    // nothing for later.dll at index 2.
    ASSERT_EQ(tx_->operations.size(), 1u);
    EXPECT_TRUE(fs::exists(staged_path(0)));
    EXPECT_FALSE(fs::exists(staged_path(2)));
    // Without this record the journal can't be taken for that of a complete staging.
    EXPECT_EQ(last_journal_line(tx_->transaction_dir).find("validated"), std::string::npos);
}

TEST_F(PackageStagingTest, DeleteManifestPlansDeletionsAfterTheEntries) {
    test::write_file(root_ / "resources" / "gone.dll", "gone");
    auto staged = stage({
        {.name = "resources/new.dll", .data = "n"},
        {.name = "Patch_Manifest.JSON", .data = R"( {"delete_files": ["resources/gone.dll", "resources\\missing.dll"], "other": 1} )"},
    });
    ASSERT_TRUE(staged.ok()) << staged.error();
    const auto& ops = tx_->operations;
    // Two entries and two deletions make four operations. The manifest is found in any letter case
    // and is itself staged and installed like other files.
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[1].relative, "Patch_Manifest.JSON");
    EXPECT_TRUE(ops[1].staged.has_value());
    EXPECT_EQ(ops[2].relative, "resources/gone.dll");
    // A deletion is the operation that has neither a staged file nor the directory mark.
    EXPECT_TRUE(!ops[2].staged && !ops[2].is_directory);
    // This file does not exist in the root; its deletion is planned all the same, and applying it
    // below must succeed.
    EXPECT_EQ(ops[3].relative, "resources/missing.dll");
    EXPECT_EQ(last_journal_line(tx_->transaction_dir), R"({"operations":4,"state":"validated"})");

    ASSERT_TRUE(prepare_operations(*tx_).ok());
    for (std::size_t i = 0; i < ops.size(); ++i) ASSERT_TRUE(apply_operation(*tx_, i).ok());
    EXPECT_FALSE(fs::exists(root_ / "resources" / "gone.dll"));
    EXPECT_TRUE(fs::exists(root_ / "Patch_Manifest.JSON"));
}

TEST_F(PackageStagingTest, ManifestWithoutDeleteFilesOrInASubdirectoryDeletesNothing) {
    ASSERT_TRUE(stage({{.name = "patch_manifest.json", .data = R"({"version": 2})"}}).ok());
    EXPECT_EQ(tx_->operations.size(), 1u);
    // Below the top level the name has no special meaning: the file is staged as data, and its
    // request to delete vorpa.exe adds no operation.
    ASSERT_TRUE(stage({{.name = "resources/patch_manifest.json", .data = R"({"delete_files": ["vorpa.exe"]})"}}).ok());
    EXPECT_EQ(tx_->operations.size(), 1u);
}

#ifdef _WIN32
// A package entry or a deletion that names a user's file by its short 8.3 name is refused, and
// the user's file stays as it was.
TEST_F(PackageStagingTest, AShortNameOfAUserFileIsRefused) {
    test::write_file(root_ / "resources" / "mylongusernotes.txt", "mine");
    auto alias = test::short_name(root_ / "resources" / "mylongusernotes.txt");
    if (!alias) GTEST_SKIP() << "this volume keeps no short names";
    const std::string relative = "resources/" + *alias;
    // The message shows the path as the package spelled it, with the short name, not the long name
    // it leads to.
    const std::string message = "更新路径与文件实际名称不符: " + path_to_utf8(root_ / "resources" / path_from_utf8(*alias));
    EXPECT_EQ(refusal({{.name = relative, .data = "release"}}), message);
    EXPECT_EQ(refusal({{.name = "patch_manifest.json", .data = R"({"delete_files": [")" + relative + R"("]})"}}),
              message);
    EXPECT_EQ(test::read_file(root_ / "resources" / "mylongusernotes.txt"), "mine");
}
#endif

TEST_F(PackageStagingTest, DeleteManifestRefusals) {
    struct Case {
        std::string manifest;
        std::string message;
    };
    // Gives "resources/dir" a real directory to name. With a trailing slash the same path already
    // fails the path rules.
    fs::create_directories(root_ / "resources" / "dir");
    // The updater is recognised under two paths, with or without src-tauri in front, in any letter
    // case and with either slash.
    const Case cases[] = {
        {R"({"delete_files": ["resources/update/update.exe"]})", "不能删除正在运行的更新器"},
        {R"({"delete_files": ["Resources\\Update\\UPDATE.exe"]})", "不能删除正在运行的更新器"},
        {R"({"delete_files": ["src-tauri/resources/update/update.exe"]})", "不能删除正在运行的更新器"},
        {R"({"delete_files": ["SRC-TAURI/Resources/Update/Update.EXE"]})", "不能删除正在运行的更新器"},
        {R"({"delete_files": ["VORPA.EXE"]})", "重复更新目标（含大小写或更新器别名）: VORPA.EXE"},
        {R"({"delete_files": ["a.txt", "A.TXT"]})", "重复更新目标（含大小写或更新器别名）: A.TXT"},
        {R"({"delete_files": ["resources/dir"]})", "删除清单仅支持文件: resources/dir"},
        {R"({"delete_files": ["resources/dir/"]})", "不安全的更新路径: resources/dir/"},
        {R"({"delete_files": ["../outside"]})", "不安全的更新路径: ../outside"},
        {R"({"delete_files": [""]})", "空更新路径"},
        {R"({"delete_files": [1]})", "删除路径必须是字符串"},
        {R"({"delete_files": "vorpa.exe"})", "delete_files必须是数组"},
        {R"(["vorpa.exe"])", "删除清单必须是JSON对象"},
        {R"({"delete_files": []} trailing)", "解析删除清单: 不是有效的JSON文档（须为UTF-8、无BOM，值后只能有空白）"},
        {"\xEF\xBB\xBF{}", "解析删除清单: 不是有效的JSON文档（须为UTF-8、无BOM，值后只能有空白）"},
    };
    for (const Case& c : cases) {
            // vorpa.exe comes first so that a manifest deleting "VORPA.EXE" meets a target the
            // same package has already claimed.
            EXPECT_EQ(refusal({{.name = "vorpa.exe", .data = "new"}, {.name = "patch_manifest.json", .data = c.manifest}}),
                  c.message)
            << c.manifest;
    }
}

}  // namespace
}  // namespace vorpa::transaction
