/*
 * Runs install transactions against real directories and compares the journal, the root and the
 * error texts with exact expected values. A transaction passes through begin_transaction, a list
 * of operations, prepare_operations, write_recovery_marker, one apply_operation per index, a
 * committed record and finish_transaction; rollback_transaction is the other way out. The
 * InstallTransaction value carries the state between these calls: the planned operations, the
 * applied indexes, the created directories and the lock on the root, which is freed when the value
 * is finished or dropped. Other tests call the lock, the marker check and the journal records
 * directly, and some start child processes to have process ids that are known to be running or
 * ended.
 */
#include "transaction/install_transaction.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/clock.h"
#include "transaction_fixture.h"
#include "core/path_text.h"
#include "platform/file.h"
#include "support/child_process.h"
#include "support/host_links.h"
#include "support/links.h"

namespace vorpa::transaction {
namespace {

using testing::journal_lines;
using testing::last_journal_line;
using testing::snapshot;
using testing::Tree;

class InstallTransactionTest : public testing::TransactionTest {};

// Escapes a plain path for the expected journal text by hand (quote and backslash only).
std::string json_text(const std::string& text) {
    // Handles a quote and a backslash only, so the input must hold no control characters. The name
    // a"b\c becomes a\"b\\c, while the UTF-8 bytes of other characters pass through as they are.
    // Not calling json_quote here keeps the expected text independent of the code under test.
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// The five operations cover the different outcomes: a file replaced, a file written below
// directories that do not exist yet, a file deleted, a delete with nothing to delete, and a
// directory made. The journal must then hold 19 lines: staging, 5 prepared, applying, 5 pairs of
// starting and applied, committed, and the state record added at the end.
TEST_F(InstallTransactionTest, JournalLinesAreExactlyAsSpecified) {
#ifdef _WIN32
    // Windows names hold no quote; every separator is a backslash that the journal escapes.
    fs::path root = base_ / u8"a'b c柏舟";
#else
    // Both characters are legal in names here, so the root's own path makes the journal escape a
    // quote as well as a backslash.
    fs::path root = base_ / u8"a\"b\\c柏舟";
#endif
    fs::create_directories(root / "app");
    test::write_file(root / "app" / "old.dll", "old");
    test::write_file(root / "gone.txt", "bye");

    auto tx = begin_transaction(root);
    ASSERT_TRUE(tx.ok()) << tx.error();
    // The fields choose the action: an operation with staged data is a write, one with
    // is_directory is a directory, and one with neither is a delete.
    tx->operations = {
        {.relative = "app/old.dll", .staged = stage(*tx, "0.data", "new")},
        {.relative = "new/deep/柏舟.dll", .staged = stage(*tx, "1.data", "fresh")},
        {.relative = "gone.txt"},
        {.relative = "never.txt"},
        {.relative = "emptydir", .is_directory = true},
    };
    ASSERT_TRUE(prepare_operations(*tx).ok());
    ASSERT_TRUE(write_recovery_marker(tx->install_root, tx->transaction_dir).ok());
    for (std::size_t i = 0; i < tx->operations.size(); ++i) ASSERT_TRUE(apply_operation(*tx, i).ok()) << i;
    ASSERT_TRUE(append_journal(*tx, JournalRecord(JournalState::Committed)).ok());
    // The marker goes only after the committed record, while the transaction still holds its lock.
    // A stop between the two steps leaves a marker beside a journal that already says committed,
    // never a missing marker beside an uncommitted one.
    fs::remove(root / kRecoveryMarkerName);
    // Copied before the move below, because a moved-from transaction cannot be relied on to keep
    // its path.
    fs::path dir = tx->transaction_dir;
    auto finished = finish_transaction(std::move(*tx), std::nullopt);
    ASSERT_TRUE(finished.ok()) << finished.error();
    EXPECT_EQ(*finished, dir);

    // The flow reopens the journal after a publication and adds state records.
    auto journal = platform::File::open(dir / kJournalName, {.access = platform::kAccessAppend, .share = platform::kShareAll});
    ASSERT_TRUE(journal.ok());
    // This call takes the root instead of a transaction, which no longer exists at this point, so
    // the record names install_root itself next to the error text.
    ASSERT_TRUE(append_state_record(*journal, root, JournalState::RegistrationRecoveryRequired, "无法写入\"注册\"\\表").ok());

    const std::string r = json_text(path_to_utf8(root));
    // A backup is named after the index of its operation, not after a running count. Operation 1
    // had no old file and so has no backup, yet the backup of operation 2 is still 2.data.
    const std::string backup0 = json_text(path_to_utf8(dir / "backup" / "0.data"));
    const std::string backup2 = json_text(path_to_utf8(dir / "backup" / "2.data"));
    // The keys of a record stand in alphabetical order whatever order the code sets them in. Index
    // 3 gets its starting and applied lines although its target never existed, so the journal has
    // a pair for each planned operation.
    const std::vector<std::string> expected = {
        R"({"install_root":")" + r + R"(","state":"staging"})",
        R"({"action":"write","backup":")" + backup0 + R"(","index":0,"relative":"app/old.dll","state":"prepared"})",
        R"({"action":"write","backup":null,"index":1,"relative":"new/deep/柏舟.dll","state":"prepared"})",
        R"({"action":"delete","backup":")" + backup2 + R"(","index":2,"relative":"gone.txt","state":"prepared"})",
        R"({"action":"delete","backup":null,"index":3,"relative":"never.txt","state":"prepared"})",
        R"({"action":"directory","backup":null,"index":4,"relative":"emptydir","state":"prepared"})",
        R"({"state":"applying"})",
        R"({"index":0,"state":"starting"})",
        R"({"index":0,"state":"applied"})",
        R"({"index":1,"state":"starting"})",
        R"({"index":1,"state":"applied"})",
        R"({"index":2,"state":"starting"})",
        R"({"index":2,"state":"applied"})",
        R"({"index":3,"state":"starting"})",
        R"({"index":3,"state":"applied"})",
        R"({"index":4,"state":"starting"})",
        R"({"index":4,"state":"applied"})",
        R"({"state":"committed"})",
        R"({"error":"无法写入\"注册\"\\表","install_root":")" + r + R"(","state":"registration_recovery_required"})",
    };
    EXPECT_EQ(journal_lines(dir), expected);
    // The closing newline lets a journal that is opened again for append start its next record on
    // a line of its own.
    EXPECT_EQ(test::read_file(dir / kJournalName).back(), '\n');

    EXPECT_EQ(test::read_file(root / "app" / "old.dll"), "new");
    EXPECT_EQ(test::read_file(root / "new" / "deep" / u8"柏舟.dll"), "fresh");
    EXPECT_FALSE(fs::exists(root / "gone.txt"));
    EXPECT_TRUE(fs::is_directory(root / "emptydir"));
    EXPECT_EQ(test::read_file(dir / "backup" / "0.data"), "old");
    EXPECT_EQ(test::read_file(dir / "backup" / "2.data"), "bye");
    // A successful finish removes the stage but keeps the backups and the journal. The lock file
    // stays in the root as well: its presence does not mean that the lock is held.
    EXPECT_FALSE(fs::exists(dir / "stage"));
    EXPECT_TRUE(fs::exists(root / kTransactionLockName));
}

TEST_F(InstallTransactionTest, RollbackRecordAndStateWordsAreCompactJson) {
    EXPECT_EQ(JournalRecord(JournalState::RecoveryRequired)
                  .set("errors", std::vector<std::string>{"a: \"x\"", "tab\there\x01"})
                  .line(),
              "{\"errors\":[\"a: \\\"x\\\"\",\"tab\\there\\u0001\"],\"state\":\"recovery_required\"}\n");
    // An empty list is written as [] and not left out, so a clean rollback has the same keys as a
    // failed one.
    EXPECT_EQ(JournalRecord(JournalState::RolledBack).set("errors", std::vector<std::string>{}).line(),
              "{\"errors\":[],\"state\":\"rolled_back\"}\n");
    EXPECT_EQ(JournalRecord(JournalState::PublicationRecoveryRequired).line(),
              "{\"state\":\"publication_recovery_required\"}\n");
    // A byte that is not valid UTF-8 becomes U+FFFD, so a bad system message cannot make the
    // journal line invalid. The slash and the byte 0x7f need no escape in JSON and stay as they
    // are.
    EXPECT_EQ(json_quote("bad\xff/é\x7f"), "\"bad\uFFFD/é\x7f\"");
}

TEST_F(InstallTransactionTest, TransactionDirectoryLayoutAndName) {
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok()) << tx.error();
    EXPECT_EQ(tx->install_root, root_);
    EXPECT_EQ(tx->transaction_dir.parent_path(), updater_dir());
    std::string name = path_to_utf8(tx->transaction_dir.filename());
    // The name is the id of this process and a number without a leading zero, of at least 19
    // digits (1 + 18).
    EXPECT_TRUE(std::regex_match(name, std::regex("transaction-" + std::to_string(platform::current_process_id()) + "-[1-9][0-9]{18,}")))
        << name;
    EXPECT_TRUE(fs::is_directory(tx->transaction_dir / "stage"));
    EXPECT_TRUE(fs::is_directory(tx->transaction_dir / "backup"));
    EXPECT_EQ(journal_lines(tx->transaction_dir).size(), 1u);
    EXPECT_TRUE(tx->operations.empty() && tx->applied.empty() && tx->created_dirs.empty() && !tx->keep_marker);
}

// With no operations, prepare_operations still writes the applying record. The three lines are
// staging, applying and committed, so a successful finish adds none of its own.
TEST_F(InstallTransactionTest, EmptyPlanJournalsStagingAndApplyingAndFinishes) {
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(prepare_operations(*tx).ok());
    ASSERT_TRUE(append_journal(*tx, JournalRecord(JournalState::Committed)).ok());
    fs::path dir = tx->transaction_dir;
    ASSERT_TRUE(finish_transaction(std::move(*tx), std::nullopt).ok());
    auto lines = journal_lines(dir);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], R"({"state":"applying"})");
    // The lock is free again.
    EXPECT_TRUE(acquire_transaction_lock(root_).ok());
}

TEST_F(InstallTransactionTest, BeginRefusesBadRoots) {
    EXPECT_EQ(begin_transaction("relative/dir").error(), "安装目录必须是绝对路径");
    test::write_file(base_ / "file", "x");
    EXPECT_EQ(begin_transaction(base_ / "file").error(), "安装目录不是文件夹");
    auto missing = begin_transaction(base_ / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("定位安装目录: ", 0), 0u) << missing.error();
    // The root itself as a link, however it is spelled.
    VORPA_ASSERT_SYMLINK(root_, base_ / "link");
    // A trailing separator or a final dot would make the system follow the link and report a plain
    // directory. The error must name the link without that ending in all three spellings.
    for (const fs::path& spelled : {base_ / "link", base_ / "link" / "", base_ / "link" / "."})
        EXPECT_EQ(begin_transaction(spelled).error(), "更新路径包含链接/reparse point: " + path_to_utf8(base_ / "link"))
            << spelled;
    // None of the refusals above may leave a transaction directory behind.
    EXPECT_EQ(transaction_dir_count(), 0u);
}

TEST_F(InstallTransactionTest, LinksOnTheWayToTheRootsAreResolvedAndLinksBelowThemRefused) {
    // The install root's parent and the temporary directory are both reached through links
    // (a profile or temporary directory of the system's): the transaction works on the
    // resolved roots.
    VORPA_ASSERT_SYMLINK(base_, tmp_ / "via-root");
    VORPA_ASSERT_SYMLINK(base_ / "temp", tmp_ / "via-temp");
    // Both variables are set because POSIX systems look for the temporary directory in TMPDIR and
    // Windows looks in TMP.
    test::EnvGuard temp("TMPDIR", path_to_utf8(tmp_ / "via-temp"));
    test::EnvGuard windows_temp("TMP", path_to_utf8(tmp_ / "via-temp"));
    auto tx = begin_transaction(tmp_ / "via-root" / "root");
    ASSERT_TRUE(tx.ok()) << tx.error();
    EXPECT_EQ(tx->install_root, root_);
    EXPECT_EQ(tx->transaction_dir.parent_path(), updater_dir());
    tx->operations = {{.relative = "res/a.dll", .staged = stage(*tx, "0.data", "a")}};
    ASSERT_TRUE(prepare_operations(*tx).ok());
    ASSERT_TRUE(write_recovery_marker(tx->install_root, tx->transaction_dir).ok());
    ASSERT_TRUE(apply_operation(*tx, 0).ok());
    EXPECT_EQ(test::read_file(root_ / "res" / "a.dll"), "a");
    EXPECT_EQ(test::read_file(root_ / kRecoveryMarkerName), path_to_utf8(tx->transaction_dir) + "\n");
    fs::remove(root_ / kRecoveryMarkerName);
    ASSERT_TRUE(finish_transaction(std::move(*tx), std::nullopt).ok());

    // Below the resolved roots links are still refused: inside the install root, and the
    // transaction base itself.
    fs::create_directories(base_ / "elsewhere");
    VORPA_ASSERT_SYMLINK(base_ / "elsewhere", root_ / "linked");
    tx = begin_transaction(tmp_ / "via-root" / "root");
    ASSERT_TRUE(tx.ok()) << tx.error();
    EXPECT_EQ(resolve_target(tx->install_root, "linked/b.dll").error(),
              "更新路径包含链接/reparse point: " + path_to_utf8(root_ / "linked"));
    { InstallTransaction dropped = std::move(*tx); }
    // The open transaction was dropped first, since its lock could otherwise have the last
    // begin_transaction refused as busy and not for the link. The renamed directory stays usable
    // behind the link, so the link itself is the only thing left to refuse.
    fs::rename(updater_dir(), base_ / "updater-elsewhere");
    VORPA_ASSERT_SYMLINK(base_ / "updater-elsewhere", updater_dir());
    EXPECT_EQ(begin_transaction(root_).error(), "更新路径包含链接/reparse point: " + path_to_utf8(updater_dir()));
}

TEST_F(InstallTransactionTest, SecondTransactionOnTheSameRootIsBusy) {
    auto first = begin_transaction(root_);
    ASSERT_TRUE(first.ok());
    // Counted while the first transaction is open, so the comparison below shows that the refused
    // one left no directory of its own.
    std::size_t dirs = transaction_dir_count();
    auto second = begin_transaction(root_);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "此安装目录正在更新，已停止重复更新；请等待当前更新结束。");
    EXPECT_EQ(transaction_dir_count(), dirs);
    // Dropping the first closes its lock.
    { InstallTransaction dropped = std::move(*first); }
    EXPECT_TRUE(begin_transaction(root_).ok());
}

TEST_F(InstallTransactionTest, LockFileWithASecondHardLinkOrALinkIsRefused) {
    test::write_file(root_ / kTransactionLockName, "");
    fs::create_hard_link(root_ / kTransactionLockName, base_ / "elsewhere.lock");
    EXPECT_EQ(acquire_transaction_lock(root_).error(),
              "目标存在多重硬链接，已停止更新: " + path_to_utf8(root_ / kTransactionLockName));
    // Removing this name leaves the file alive under elsewhere.lock, its other hard link. The link
    // made next therefore points to an existing file and is refused for being a link, not for
    // being broken.
    fs::remove(root_ / kTransactionLockName);
    VORPA_ASSERT_SYMLINK(base_ / "elsewhere.lock", root_ / kTransactionLockName);
    EXPECT_EQ(acquire_transaction_lock(root_).error(),
              "更新路径包含链接/reparse point: " + path_to_utf8(root_ / kTransactionLockName));
}

TEST_F(InstallTransactionTest, ClockBefore1970IsRefusedAndReleasesTheLock) {
    // The second clock is the system clock, fixed here at five seconds before 1970, which gives no
    // valid time for a transaction name.
    platform::set_test_clocks({}, [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); });
    auto tx = begin_transaction(root_);
    // The real clocks come back before the first assertion, because a failed ASSERT leaves the
    // test at once and would pass the false time on to later tests.
    platform::set_test_clocks({}, {});
    ASSERT_FALSE(tx.ok());
    EXPECT_EQ(tx.error(), "创建事务时间: second time provided was later than self");
    EXPECT_TRUE(acquire_transaction_lock(root_).ok());
}

TEST_F(InstallTransactionTest, RecoveryMarkerRules) {
    EXPECT_TRUE(check_recovery_marker(root_).ok());
    fs::path marker = root_ / kRecoveryMarkerName;
    ASSERT_TRUE(write_recovery_marker(root_, "/tmp/vorpa-updater/transaction-1-2").ok());
    EXPECT_EQ(test::read_file(marker), "/tmp/vorpa-updater/transaction-1-2\n");
    EXPECT_EQ(check_recovery_marker(root_).error(),
              "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 /tmp/vorpa-updater/transaction-1-2");
    // A second write must fail and not overwrite: the path already in the marker is the only
    // pointer in the root to the data needed for recovery.
    auto again = write_recovery_marker(root_, "/x");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().rfind("创建安装恢复标记: ", 0), 0u) << again.error();
    EXPECT_EQ(test::read_file(marker), "/tmp/vorpa-updater/transaction-1-2\n");

    // 4096 bytes is the largest marker accepted. The leading space is trimmed, so the message
    // shows 4095 characters, while 4097 bytes make the marker invalid.
    std::string exact(4096, 'x');
    exact.front() = ' ';
    test::write_file(marker, exact);
    EXPECT_EQ(check_recovery_marker(root_).error(),
              "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 " + std::string(4095, 'x'));
    test::write_file(marker, std::string(4097, 'x'));
    EXPECT_EQ(check_recovery_marker(root_).error(), "安装恢复标记无效，请先检查安装目录");
    // Content that is not UTF-8 still stops the install; the message just ends without a path.
    test::write_file(marker, "\xff\xfe not utf-8");
    EXPECT_EQ(check_recovery_marker(root_).error(), "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 ");
    // Trimming also covers U+3000, the ideographic space, which is three bytes in UTF-8, so
    // trimming ASCII blanks alone would not pass here.
    test::write_file(marker, "\u3000 柏舟 \n\t");
    EXPECT_EQ(check_recovery_marker(root_).error(), "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 柏舟");
    fs::remove(marker);
    fs::create_directory(marker);
    EXPECT_EQ(check_recovery_marker(root_).error(), "安装恢复标记无效，请先检查安装目录");
    fs::remove(marker);
    test::write_file(base_ / "target", "x");
    // The link leads to a readable plain file, so reading through it would give a message with
    // "x". The marker is judged by its own entry type instead.
    VORPA_ASSERT_SYMLINK(base_ / "target", marker);
    EXPECT_EQ(check_recovery_marker(root_).error(), "安装恢复标记无效，请先检查安装目录");
}

// Runs only as a child: a process that runs until its parent releases it.
TEST(MarkerOwnerChild, Wait) {
    // Without a parent there is nobody to release the wait below, so an ordinary run of the test
    // program must skip this test.
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the marker file tests";
    test::child_signal_ready("up");
    test::child_wait_for_release();
}

// A kill between writing the marker's temporary file and moving it into place leaves that file:
// the check takes it for absent and leaves it; a transaction removes it under its lock once its
// process is gone, and never one of a process that still runs.
TEST_F(InstallTransactionTest, MarkerFilesLeftByEndedProcessesAreLeftByTheCheckAndRemovedByATransaction) {
    const std::int64_t ended_id = test::id_of_an_ended_process("MarkerOwnerChild.Wait");
    ASSERT_GT(ended_id, 0);
    const std::string ended = std::to_string(ended_id);
    auto running_child = test::ChildProcess::start_self("MarkerOwnerChild.Wait");
    ASSERT_EQ(running_child.wait_ready(), "up");
    const std::string running = std::to_string(running_child.pid());
    const std::string own = std::to_string(platform::current_process_id());

    const std::string marker(kRecoveryMarkerName);
    // The accepted form is the marker name, a process id and a number, joined by hyphens. The
    // number may be short: 7 is as good as one of 19 digits.
    const std::vector<std::string> removed = {marker + "-" + ended + "-1741338301000000005", marker + "-" + ended + "-7"};
    const std::string of_running = marker + "-" + running + "-1741338301000000005";
    // The first two names have the right form but belong to living processes. The others carry the
    // ended id and miss the form by one detail each: a suffix, a leading zero in the number or in
    // the id, no number, no hyphen after the marker name, or another prefix.
    const std::vector<std::string> kept = {
        of_running,                                       // a transaction under way elsewhere
        marker + "-" + own + "-1741338301000000005",      // and in this process
        marker + "-" + ended + "-1741338301000000005.old",
        marker + "-" + ended + "-01",
        marker + "-0" + ended + "-1",
        marker + "-" + ended,
        marker + ended + "-1",
        ".vorpa-stage-" + ended + "-1",
    };
    for (const auto& names : {removed, kept})
        for (const std::string& name : names) test::write_file(root_ / path_from_utf8(name), "/tmp/transaction-1-2\n");
    // Only plain files: a directory, or a link and what it points to, stay.
    const fs::path directory = root_ / path_from_utf8(marker + "-" + ended + "-2");
    // The names of this directory and of the link below have the accepted form with an ended id,
    // so only their entry type keeps them from being removed.
    fs::create_directory(directory);
    fs::create_directories(base_ / "documents");
    test::write_file(base_ / "documents" / "document", "mine");
    const fs::path link = root_ / path_from_utf8(marker + "-" + ended + "-3");
    ASSERT_TRUE(test::make_host_symlink(base_ / "documents", link));
    for (const std::string& name : removed)
        EXPECT_TRUE(is_abandoned_marker_file(name, platform::EntryType::File)) << name;
    for (const std::string& name : kept)
        EXPECT_FALSE(is_abandoned_marker_file(name, platform::EntryType::File)) << name;
    EXPECT_FALSE(is_abandoned_marker_file(removed.front(), platform::EntryType::Directory));
    EXPECT_FALSE(is_abandoned_marker_file(removed.front(), platform::EntryType::Link));

    // The check changes nothing.
    EXPECT_TRUE(check_recovery_marker(root_).ok());
    for (const auto& names : {removed, kept})
        for (const std::string& name : names) EXPECT_TRUE(fs::exists(root_ / path_from_utf8(name))) << name;

    // A failed ASSERT in here returns from the lambda only; the test records the failure and goes
    // on with the checks that follow the call.
    const auto open_and_finish = [&] {
        auto tx = begin_transaction(root_);
        ASSERT_TRUE(tx.ok()) << tx.error();
        ASSERT_TRUE(finish_transaction(std::move(*tx), std::nullopt).ok());
    };
    open_and_finish();
    for (const std::string& name : removed) EXPECT_FALSE(fs::exists(root_ / path_from_utf8(name))) << name;
    for (const std::string& name : kept) EXPECT_TRUE(fs::exists(root_ / path_from_utf8(name))) << name;
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_EQ(platform::entry_type(link).value(), platform::EntryType::Link);
    EXPECT_EQ(test::read_file(base_ / "documents" / "document"), "mine");

    // Beside a marker the check still refuses with it and leaves the leftover; a transaction
    // clears the leftover and leaves the marker.
    test::write_file(root_ / path_from_utf8(removed.front()), "/tmp/transaction-1-2\n");
    ASSERT_TRUE(write_recovery_marker(root_, "/tmp/transaction-3-4").ok());
    // The refusal comes from this check alone. begin_transaction succeeds beside a marker, as the
    // next open_and_finish shows, so a caller must run check_recovery_marker itself before it
    // changes the root.
    EXPECT_EQ(check_recovery_marker(root_).error(), "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 /tmp/transaction-3-4");
    EXPECT_TRUE(fs::exists(root_ / path_from_utf8(removed.front())));
    open_and_finish();
    EXPECT_FALSE(fs::exists(root_ / path_from_utf8(removed.front())));
    EXPECT_TRUE(fs::exists(root_ / path_from_utf8(of_running)));

    // Once the other process has ended, its file is a leftover too.
    EXPECT_EQ(running_child.wait(), 0);
    (void)check_recovery_marker(root_);
    // This file outlived two transactions while its process ran. The process has ended now, yet
    // the check still leaves the file, and only the third transaction removes it.
    EXPECT_TRUE(fs::exists(root_ / path_from_utf8(of_running)));
    open_and_finish();
    EXPECT_FALSE(fs::exists(root_ / path_from_utf8(of_running)));
    EXPECT_EQ(test::read_file(root_ / kRecoveryMarkerName), "/tmp/transaction-3-4\n");
}

TEST_F(InstallTransactionTest, DeleteOfAMissingTargetDeletesNothing) {
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok());
    tx->operations = {{.relative = "missing.txt"}};
    ASSERT_TRUE(prepare_operations(*tx).ok());
    ASSERT_TRUE(apply_operation(*tx, 0).ok());
    // Nothing was deleted, so the index is not in applied and a rollback has nothing to restore
    // for it. The journal still gets its applied line.
    EXPECT_TRUE(tx->applied.empty());
    auto lines = journal_lines(tx->transaction_dir);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], R"({"action":"delete","backup":null,"index":0,"relative":"missing.txt","state":"prepared"})");
    EXPECT_EQ(lines[3], R"({"index":0,"state":"starting"})");
    EXPECT_EQ(lines[4], R"({"index":0,"state":"applied"})");
}

TEST_F(InstallTransactionTest, DirectoryOperationOnExistingDirectoryOrFile) {
    fs::create_directories(root_ / "res");
    test::write_file(root_ / "file", "x");
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok());
    tx->operations = {{.relative = "res", .is_directory = true}, {.relative = "file", .is_directory = true}};
    ASSERT_TRUE(prepare_operations(*tx).ok());
    // Preparation accepts a file that stands where a directory is planned and makes no backup of
    // it. The conflict is found only when the operation is applied.
    EXPECT_FALSE(tx->operations[1].backup.has_value());
    ASSERT_TRUE(apply_operation(*tx, 0).ok());
    // A directory that was there before must not be listed, since rollback removes what
    // created_dirs names.
    EXPECT_TRUE(tx->created_dirs.empty());
    EXPECT_EQ(last_journal_line(tx->transaction_dir), R"({"index":0,"state":"applied"})");
    EXPECT_EQ(apply_operation(*tx, 1).error(), "压缩包目录与现有文件冲突");
}

TEST_F(InstallTransactionTest, WriteOverADirectoryFailsInPreparation) {
    fs::create_directories(root_ / "res");
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok());
    tx->operations = {{.relative = "res", .staged = stage(*tx, "0.data", "x")}};
    // Here the conflict is found in preparation, before any target has changed, unlike a directory
    // planned over a file.
    EXPECT_EQ(prepare_operations(*tx).error(), "目标不是普通文件: " + path_to_utf8(root_ / "res"));
}

TEST_F(InstallTransactionTest, RollbackRestoresAndRemovesLastFirstAndListsWhatStays) {
    test::write_file(root_ / "keep.dll", "old");
    Tree before = snapshot(root_);
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok());
    tx->operations = {
        {.relative = "keep.dll", .staged = stage(*tx, "0.data", "new")},
        {.relative = "a/b/new.dll", .staged = stage(*tx, "1.data", "n")},
        {.relative = "a/c", .is_directory = true},
    };
    ASSERT_TRUE(prepare_operations(*tx).ok());
    for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(apply_operation(*tx, i).ok());
    // Parents stand before their children: a and a/b were made for the write, a/c by the directory
    // operation. Undoing from the end removes the children first. The directory operation is
    // missing from applied, which lists only the two writes.
    EXPECT_EQ(tx->created_dirs, (std::vector<fs::path>{root_ / "a", root_ / "a" / "b", root_ / "a" / "c"}));
    EXPECT_EQ(tx->applied, (std::vector<std::size_t>{0, 1}));

    // Someone put a file into a directory the transaction created: that directory stays.
    test::write_file(root_ / "a" / "b" / "foreign.txt", "f");
    auto rolled = rollback_transaction(*tx);
    ASSERT_FALSE(rolled.ok());
    // The undo removes a/c, then fails on a/b because of the foreign file, then on a because a/b
    // is still there. The text holds no path, so both errors read the same; the result joins them
    // with "; " and the journal lists them as two entries.
    const std::string b_error = "回退新增目录: " + platform::os_error_from_code(test::os_codes().not_empty).text();
    const std::string a_error = b_error;
    EXPECT_EQ(rolled.error(), b_error + "; " + a_error);
    EXPECT_EQ(last_journal_line(tx->transaction_dir),
              R"({"errors":[")" + b_error + R"(",")" + a_error + R"("],"state":"recovery_required"})");
    // The errors do not stop the undo: the old file is back, and the new file and the empty
    // directory are gone.
    EXPECT_EQ(test::read_file(root_ / "keep.dll"), "old");
    EXPECT_FALSE(fs::exists(root_ / "a" / "b" / "new.dll"));
    EXPECT_FALSE(fs::exists(root_ / "a" / "c"));
    EXPECT_TRUE(fs::exists(root_ / "a" / "b" / "foreign.txt"));
}

TEST_F(InstallTransactionTest, FinishWithoutFailureToleratesAMissingStageAndWithFailureKeepsIt) {
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok());
    fs::path dir = tx->transaction_dir;
    // A plain remove is enough because nothing has been staged yet.
    fs::remove(dir / "stage");
    auto ok = finish_transaction(std::move(*tx), std::nullopt);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(*ok, dir);

    auto failed_tx = begin_transaction(root_);
    ASSERT_TRUE(failed_tx.ok());
    fs::path failed_dir = failed_tx->transaction_dir;
    stage(*failed_tx, "0.data", "x");
    // With a failure text the call returns an error made of that text and the transaction
    // directory, and keeps the staged data there for recovery. The lock is freed in this case too.
    auto failed = finish_transaction(std::move(*failed_tx), std::string("更新失败"));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "更新失败。恢复资料在 " + path_to_utf8(failed_dir));
    EXPECT_TRUE(fs::exists(failed_dir / "stage" / "0.data"));
    EXPECT_TRUE(acquire_transaction_lock(root_).ok());
}

TEST_F(InstallTransactionTest, FinishNeverRemovesWhereALinkedStagePoints) {
    fs::create_directories(base_ / "precious");
    test::write_file(base_ / "precious" / "data", "keep");
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok());
    fs::path dir = tx->transaction_dir;
    fs::remove(dir / "stage");
    VORPA_ASSERT_SYMLINK(base_ / "precious", dir / "stage");
    ASSERT_TRUE(finish_transaction(std::move(*tx), std::nullopt).ok());
    // Finishing deletes the stage with its contents, so following the link would have emptied this
    // directory.
    EXPECT_EQ(test::read_file(base_ / "precious" / "data"), "keep");
}

TEST_F(InstallTransactionTest, TargetsAreResolvedAgainRightBeforeTheyChange) {
    fs::create_directories(base_ / "outside");
    auto tx = begin_transaction(root_);
    ASSERT_TRUE(tx.ok());
    // When this is prepared, sub does not exist yet and the path resolves without a problem.
    // apply_operation has to resolve it again, or the write would go through the link and land in
    // outside.
    tx->operations = {{.relative = "sub/x.dll", .staged = stage(*tx, "0.data", "x")}};
    ASSERT_TRUE(prepare_operations(*tx).ok());
    // A link planted after preparation is still refused.
    VORPA_ASSERT_SYMLINK(base_ / "outside", root_ / "sub");
    EXPECT_EQ(apply_operation(*tx, 0).error(), "更新路径包含链接/reparse point: " + path_to_utf8(root_ / "sub"));
    EXPECT_TRUE(fs::is_empty(base_ / "outside"));
}

}  // namespace
}  // namespace vorpa::transaction
