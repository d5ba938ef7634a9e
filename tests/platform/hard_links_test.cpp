/*
 * Checks that a file behind an open handle is accepted while it has one name and refused, with its
 * path in the message, once a second hard link exists. A separate test checks how a context string
 * is joined to a system error's text.
 */
#include "platform/hard_links.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

using test::TempDir;

TEST(EnsureSingleHardLink, AcceptsOneNameAndRefusesASecond) {
    TempDir dir;
    test::write_file(dir / "a.exe", "bytes");
    {
        auto file = File::open(dir / "a.exe", {.access = kAccessRead});
        ASSERT_TRUE(file.ok());
        EXPECT_TRUE(ensure_single_hard_link(*file, dir / "a.exe").ok());
    }
    // The block above has closed its handle by now, so the second name is made while the test
    // holds nothing open.
    ASSERT_TRUE(test::make_hard_link(dir / "a.exe", dir / "elsewhere.exe"));
    auto file = File::open(dir / "a.exe", {.access = kAccessRead});
    ASSERT_TRUE(file.ok());
    auto checked = ensure_single_hard_link(*file, dir / "a.exe");
    ASSERT_FALSE(checked.ok());
    EXPECT_EQ(checked.error(), "目标存在多重硬链接，已停止更新: " + path_to_utf8(dir / "a.exe"));
}

TEST(IoErrorContext, JoinsContextAndSystemErrorText) {
    OsError error = os_error_from_code(2);
    EXPECT_EQ(io_error_context("创建恢复日志", error), "创建恢复日志: " + error.text());
    EXPECT_NE(error.text().find("(os error 2)"), std::string::npos);
}

}  // namespace
}  // namespace vorpa::platform
