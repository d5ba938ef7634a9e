// A real child process is killed inside apply_operation, at its first write of the new bytes
// (the installer killed from outside at that moment): the marker must name its transaction
// directory, the journal stop at "starting", the backup hold the old bytes, the lock be free,
// and the next task be refused. Runs wherever a process can be killed mid-call, Windows too.
#include <gtest/gtest.h>

#include "core/environment_text.h"
#include "core/path_text.h"
#include "support/child_process.h"
#include "killed_transaction.h"
#include "transaction_fixture.h"

namespace vorpa::transaction {
namespace {

constexpr const char* kRootVariable = "VORPA_TEST_KILLED_ROOT";

// The child: the second operation rewrites big.dll and is killed at its first data write (the
// first write of the call is the journal's "starting" record).
TEST(KilledAtWriteChild, Run) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the killed-installer test";
    auto root_text = environment_text(kRootVariable);
    ASSERT_TRUE(root_text);
    auto tx = begin_transaction(path_from_utf8(*root_text));
    ASSERT_TRUE(tx.ok()) << tx.error();
    ASSERT_TRUE(check_recovery_marker(tx->install_root).ok());
    tx->operations = {
        {.relative = "first.dll", .staged = testing::TransactionTest::stage(*tx, "0.data", "first")},
        {.relative = "big.dll", .staged = testing::TransactionTest::stage(*tx, "1.data", std::string(10000, 'n'))},
    };
    ASSERT_TRUE(prepare_operations(*tx).ok());
    ASSERT_TRUE(write_recovery_marker(tx->install_root, tx->transaction_dir).ok());
    ASSERT_TRUE(apply_operation(*tx, 0).ok());
    platform::arm_kill(platform::FaultPoint::Write, 2);
    (void)apply_operation(*tx, 1);
    FAIL() << "still alive after the armed write";
}

class KilledAtWriteTest : public testing::TransactionTest {};

TEST_F(KilledAtWriteTest, KilledInsideApplyOperationLeavesMarkerAndFreeLock) {
    test::write_file(root_ / "big.dll", std::string(10000, 'o'));
    auto child = test::ChildProcess::start_self("KilledAtWriteChild.Run", {{kRootVariable, path_to_utf8(root_)}});
    EXPECT_NE(child.wait(), 0);  // killed: no orderly exit

    EXPECT_EQ(test::read_file(root_ / "first.dll"), "first");
    testing::expect_left_by_kill_in_second_operation(root_, updater_dir());
}

}  // namespace
}  // namespace vorpa::transaction
