#pragma once
// Tests that start the test product (tests/programs/test_product.cpp): a copy of it as
// vorpa.exe in a directory of its own, the mode it runs in, and a wait for its end. The test
// program defines VORPA_TEST_PRODUCT, the built product's path.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/process.h"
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

// Polls until the process has exited (the programs end by themselves); its exit code, or
// 0xFFFFFFFF with a failure recorded when its state cannot be read.
inline std::uint32_t wait_exit(platform::Process& process) {
    for (;;) {
        auto status = process.try_wait();
        EXPECT_TRUE(status) << (status ? "" : status.error().text());
        if (!status) return 0xFFFFFFFFu;
        if (*status) return **status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace vorpa::test
