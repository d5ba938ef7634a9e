// A real child process is killed in the middle of apply_operation: the marker must name its
// transaction directory, the lock must be free, and the next task must be refused.
//
// Here the child is a fork of the test, killed from outside with SIGKILL. On Windows it is the
// test program started again (a child must be a program of its own there) and ends through the
// fault injection's kill, which is TerminateProcess: a Windows process has no fork, and a file
// that a copy blocks on until the parent has seen part of the data arrive is a POSIX FIFO.
#include <gtest/gtest.h>

#ifdef _WIN32
#include "core/environment_text.h"
#include "support/child_process.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/path_text.h"
#include "killed_transaction.h"
#include "transaction_fixture.h"

namespace vorpa::transaction {
namespace {

using testing::journal_lines;

class KilledProcessTest : public testing::TransactionTest {};

#ifdef _WIN32

constexpr const char* kRootVariable = "VORPA_TEST_KILLED_ROOT";
constexpr const char* kPointVariable = "VORPA_TEST_KILLED_POINT";
// The new bytes of big.dll: three of the copy's buffers and a part of one.
const std::string kNewBig = std::string(3 * COPY_BUFFER_SIZE + 100, 'n');

// The child of the first test: the second operation rewrites big.dll and is killed at its third
// write, when the first of the copy's buffers is in the target (the first write of the call is
// the journal's "starting" record).
TEST(KilledProcessChild, MidCopy) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the killed-process tests";
    auto root_text = environment_text(kRootVariable);
    ASSERT_TRUE(root_text);
    auto tx = begin_transaction(path_from_utf8(*root_text));
    ASSERT_TRUE(tx.ok()) << tx.error();
    ASSERT_TRUE(check_recovery_marker(tx->install_root).ok());
    // big.dll's new bytes come from outside the transaction's stage, so they are copied (a staged
    // file would be moved into place, writing nothing), as the POSIX child copies from a pipe.
    const fs::path source = path_from_utf8(*root_text).parent_path() / "big.source";
    test::write_file(source, kNewBig);
    tx->operations = {
        {.relative = "first.dll", .staged = testing::TransactionTest::stage(*tx, "0.data", "first")},
        {.relative = "big.dll", .staged = source},
    };
    ASSERT_TRUE(prepare_operations(*tx).ok());
    ASSERT_TRUE(write_recovery_marker(tx->install_root, tx->transaction_dir).ok());
    ASSERT_TRUE(apply_operation(*tx, 0).ok());
    platform::arm_kill(platform::FaultPoint::Write, 3);
    (void)apply_operation(*tx, 1);
    FAIL() << "still alive after the armed write";
}

// The child of the second test: killed at the first call of the named kind while it writes the
// marker.
TEST(KilledProcessChild, WhileWritingTheMarker) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the killed-process tests";
    auto root_text = environment_text(kRootVariable);
    auto point_text = environment_text(kPointVariable);
    ASSERT_TRUE(root_text && point_text);
    auto tx = begin_transaction(path_from_utf8(*root_text));
    ASSERT_TRUE(tx.ok()) << tx.error();
    ASSERT_TRUE(check_recovery_marker(tx->install_root).ok());
    tx->operations = {{.relative = "app.dll", .staged = testing::TransactionTest::stage(*tx, "0.data", "new")}};
    ASSERT_TRUE(prepare_operations(*tx).ok());
    platform::arm_kill(static_cast<platform::FaultPoint>(std::stoi(*point_text)), 1);
    (void)write_recovery_marker(tx->install_root, tx->transaction_dir);
    FAIL() << "not killed: the marker made no call of that kind";
}

// The code a process ended by the fault injection's kill exits with.
constexpr int kKilledCode = 137;

TEST_F(KilledProcessTest, KilledInsideApplyOperationLeavesMarkerAndFreeLock) {
    test::write_file(root_ / "big.dll", std::string(10000, 'o'));
    auto child = test::ChildProcess::start_self("KilledProcessChild.MidCopy", {{kRootVariable, path_to_utf8(root_)}});
    ASSERT_EQ(child.wait(), kKilledCode);
    // The target holds the first bytes of the new content: the child was killed mid-copy.
    const std::string big = test::read_file(root_ / "big.dll");
    EXPECT_EQ(big, kNewBig.substr(0, COPY_BUFFER_SIZE));

    testing::expect_left_by_kill_in_second_operation(root_, updater_dir());
}

// Writes the marker in a child process killed at the first call of that kind.
void kill_while_writing_the_marker(const fs::path& root, platform::FaultPoint point) {
    auto child = test::ChildProcess::start_self(
        "KilledProcessChild.WhileWritingTheMarker",
        {{kRootVariable, path_to_utf8(root)}, {kPointVariable, std::to_string(static_cast<int>(point))}});
    ASSERT_EQ(child.wait(), kKilledCode);
}

#else

// The child: a transaction whose second write copies from a pipe, so it stays inside
// apply_operation until the parent has seen part of the data arrive, and is killed there.
[[noreturn]] void run_child(const fs::path& root, const fs::path& pipe) {
    auto tx = begin_transaction(root);
    if (!tx) _exit(10);
    if (!check_recovery_marker(tx->install_root)) _exit(11);
    tx->operations = {
        {.relative = "first.dll", .staged = testing::TransactionTest::stage(*tx, "0.data", "first")},
        {.relative = "big.dll", .staged = pipe},
    };
    if (!prepare_operations(*tx)) _exit(12);
    if (!write_recovery_marker(tx->install_root, tx->transaction_dir)) _exit(13);
    for (std::size_t i = 0; i < tx->operations.size(); ++i)
        if (!apply_operation(*tx, i)) _exit(14);
    _exit(0);
}

TEST_F(KilledProcessTest, KilledInsideApplyOperationLeavesMarkerAndFreeLock) {
    test::write_file(root_ / "big.dll", std::string(10000, 'o'));
    fs::path pipe = base_ / "staged.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) run_child(root_, pipe);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    auto child_alive = [&] {
        int status = 0;
        return ::waitpid(child, &status, WNOHANG) == 0;
    };
    // Wait until the child reads the pipe (it is then inside operation 1).
    int writer = -1;
    while (writer < 0) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) break;
        ASSERT_TRUE(child_alive()) << "child ended before the write";
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string partial(300, 'n');
    ASSERT_EQ(::write(writer, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
    // The target now holds the first bytes of the new content: the child is mid-copy.
    while (test::read_file(root_ / "big.dll") != partial) {
        ASSERT_TRUE(child_alive());
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    ::close(writer);

    testing::expect_left_by_kill_in_second_operation(root_, updater_dir());
}

// Writes the marker in a forked child killed at the first call of that kind.
void kill_while_writing_the_marker(const fs::path& root, platform::FaultPoint point) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto tx = begin_transaction(root);
        if (!tx || !check_recovery_marker(tx->install_root)) _exit(10);
        tx->operations = {{.relative = "app.dll", .staged = testing::TransactionTest::stage(*tx, "0.data", "new")}};
        if (!prepare_operations(*tx)) _exit(12);
        platform::arm_kill(point, 1);
        (void)write_recovery_marker(tx->install_root, tx->transaction_dir);
        _exit(20);  // not killed: the marker made no call of that kind
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

#endif

// Killed at each call of writing the marker (its creation, write, flush and move into place):
// the root then holds no marker, and the next task goes ahead, or the complete marker, which
// names the transaction directory. Never an empty or cut marker that would name nothing.
TEST_F(KilledProcessTest, KilledWhileWritingTheMarkerLeavesNoMarkerOrACompleteOne) {
    using platform::FaultPoint;
    const std::pair<const char*, FaultPoint> points[] = {
        {"create", FaultPoint::CreateFile},
        {"write", FaultPoint::Write},
        {"flush", FaultPoint::Flush},
        {"move", FaultPoint::Rename},
    };
    for (const auto& [name, point] : points) {
        SCOPED_TRACE(name);
        fs::remove_all(root_);
        fs::create_directories(root_);
        test::write_file(root_ / "app.dll", "old");
        std::set<fs::path> earlier;
        if (fs::exists(updater_dir()))
            for (const auto& entry : fs::directory_iterator(updater_dir())) earlier.insert(entry.path());
        ASSERT_NO_FATAL_FAILURE(kill_while_writing_the_marker(root_, point));
        fs::path transaction_dir;  // the child's
        for (const auto& entry : fs::directory_iterator(updater_dir()))
            if (!earlier.count(entry.path())) transaction_dir = entry.path();
        ASSERT_FALSE(transaction_dir.empty());

        std::map<std::string, std::string> leftovers;  // name -> content
        for (const auto& entry : fs::directory_iterator(root_)) {
            const std::string file = path_to_utf8(entry.path().filename());
            if (file != "app.dll" && file != kTransactionLockName && file != kRecoveryMarkerName)
                leftovers[file] = test::read_file(entry.path());
        }
        auto next = begin_transaction(root_);
        ASSERT_TRUE(next.ok()) << next.error();
        auto checked = check_recovery_marker(next->install_root);
        if (fs::exists(fs::symlink_status(root_ / kRecoveryMarkerName))) {
            EXPECT_EQ(test::read_file(root_ / kRecoveryMarkerName), path_to_utf8(transaction_dir) + "\n");
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error(), "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 " + path_to_utf8(transaction_dir));
            EXPECT_TRUE(leftovers.empty());
        } else {
            // At most the temporary file, which is no marker: the next task may write its own.
            // The next transaction removed it under its lock, as the process that wrote it is gone.
            EXPECT_TRUE(checked.ok()) << checked.error();
            ASSERT_LE(leftovers.size(), 1u);
            for (const auto& [file, content] : leftovers) {
                EXPECT_EQ(file.rfind(std::string(kRecoveryMarkerName) + "-", 0), 0u) << file;
                EXPECT_EQ((path_to_utf8(transaction_dir) + "\n").rfind(content, 0), 0u);
                EXPECT_FALSE(fs::exists(fs::symlink_status(root_ / path_from_utf8(file)))) << file;
            }
            EXPECT_TRUE(write_recovery_marker(next->install_root, next->transaction_dir).ok());
        }
        EXPECT_EQ(test::read_file(root_ / "app.dll"), "old");
    }
}

}  // namespace
}  // namespace vorpa::transaction
