#pragma once
// Tests that start the test product (tests/programs/test_product.cpp): a copy of it as
// vorpa.exe in a directory of its own, the mode it runs in, and a wait for its end. The test
// program defines VORPA_TEST_PRODUCT, the built product's path.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "support/process_end.h"
#include "support/temp_dir.h"

namespace vorpa::test {

class TestProductTest : public ::testing::Test {
protected:
    // The copy lies in `work`: the temporary directory itself, or the named folder inside it.
    explicit TestProductTest(const std::filesystem::path& folder = {})
        : work(folder.empty() ? dir.path() : dir / folder), product(work / "vorpa.exe") {}

    void SetUp() override {
        std::filesystem::create_directories(work);
        std::filesystem::copy_file(VORPA_TEST_PRODUCT, product);
    }
    // What the product does when started (the mode file beside it).
    void mode(const std::string& m) { write_file(work / "test-product-mode", m); }

    TempDir dir;
    std::filesystem::path work;
    std::filesystem::path product;
};

// The process's exit code once it has ended, or 0xFFFFFFFF with a failure recorded.
inline std::uint32_t wait_exit(platform::Process& process) {
    auto code = exit_code_when_ended(process);
    EXPECT_TRUE(code) << "the process did not end, or its state could not be read";
    return code.value_or(0xFFFFFFFFu);
}

}  // namespace vorpa::test
