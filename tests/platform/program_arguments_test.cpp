#include "platform/program_arguments.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/test_product.h"

namespace vorpa::platform {
namespace {

// A real child process reads back the arguments it was given: text outside any one code page
// (Chinese, blanks, quotes, a trailing backslash) arrives whole as UTF-8.
TEST(ProgramArguments, ReachAChildWholeAsUtf8) {
    test::TempDir dir;
    const std::string record = path_to_utf8(dir / u8"参数 记录.txt");
    const std::vector<std::string> arguments = {
        "plain", "柏舟AI 安装", "C:\\用户\\文件 夹\\", "say \"你好\"", "ünïcödé", ""};
    auto process = start_process(path_from_utf8(VORPA_TEST_ARGUMENT_ECHO),
                                 {.arguments = arguments,
                                  .added_variable = std::pair{std::string("VORPA_TEST_ARGUMENTS_RECORD"), record}});
    ASSERT_TRUE(process) << process.error().text();
    ASSERT_EQ(test::wait_exit(*process), 0u);
    std::string expected;
    for (const auto& argument : arguments) expected += argument + "\n";
    EXPECT_EQ(test::read_file(path_from_utf8(record)), expected);
}

}  // namespace
}  // namespace vorpa::platform
