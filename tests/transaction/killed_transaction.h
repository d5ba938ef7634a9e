#pragma once
// What an installer killed inside the second operation of its transaction leaves behind, where
// that operation rewrites a file that held 10000 bytes 'o': the marker names the transaction
// directory, whose journal stops at "starting" of operation 1 and whose backup holds the old
// bytes; the lock died with the process, and the next task is stopped by the marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/path_text.h"
#include "transaction_fixture.h"

namespace vorpa::transaction::testing {

inline void expect_left_by_kill_in_second_operation(const fs::path& root, const fs::path& updater_dir) {
    std::string marker = test::read_file(root / kRecoveryMarkerName);
    ASSERT_FALSE(marker.empty());
    EXPECT_EQ(marker.back(), '\n');
    fs::path dir = path_from_utf8(marker.substr(0, marker.size() - 1));
    EXPECT_EQ(dir.parent_path(), updater_dir);
    auto lines = journal_lines(dir);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), R"({"index":1,"state":"starting"})");
    EXPECT_EQ(test::read_file(dir / "backup" / "1.data"), std::string(10000, 'o'));

    auto lock = acquire_transaction_lock(root);
    EXPECT_TRUE(lock.ok()) << lock.error();
    lock = Result<platform::File>(platform::File());
    auto next = begin_transaction(root);
    ASSERT_TRUE(next.ok()) << next.error();
    auto refused = check_recovery_marker(next->install_root);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 " + path_to_utf8(dir));
}

}  // namespace vorpa::transaction::testing
