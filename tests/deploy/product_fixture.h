#pragma once
// The test product installed as vorpa.exe, and the installer data directory of a test.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "core/path_text.h"
#include "support/local_app_data.h"
#include "support/started_record.h"
#include "support/program_version.h"
#include "support/temp_dir.h"
#include "support/version_block.h"

namespace vorpa::deploy::testing {

namespace fs = std::filesystem;

// LOCALAPPDATA at a fresh temporary directory, with the installer data directory made.
struct LocalAppData : test::LocalAppData {
    LocalAppData() { fs::create_directories(data); }
    std::string log() const { return fs::exists(data / "install.log") ? test::read_file(data / "install.log") : ""; }
};

// An install directory with the test product as vorpa.exe. The product runs on while the file
// "hold" exists in the directory; the destructor lets it go.
struct InstalledProduct {
    test::TempDir dir;
    fs::path exe = dir / "vorpa.exe";

    // With a product version, the program carries the product's version resource
    // (support/program_version.h).
    explicit InstalledProduct(const std::string& mode = "ready-hold", const std::string& product_version = "") {
        fs::copy_file(path_from_utf8(VORPA_TEST_PRODUCT), exe);
        if (!product_version.empty())
            test::set_program_version_block(exe, test::product_version_block("柏舟AI", product_version));
        set_mode(mode);
        test::write_file(dir / "hold", "");
    }
    ~InstalledProduct() { release(); }
    void set_mode(const std::string& mode) const { test::write_file(dir / "test-product-mode", mode); }
    void release() const {
        std::error_code ec;
        fs::remove(dir / "hold", ec);
    }
    bool started() const { return fs::exists(dir / "started.txt"); }
    // What the product recorded about its start (waits for the record).
    std::map<std::string, std::string> record() const {
        while (!started()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return test::started_record(dir.path());
    }
};

}  // namespace vorpa::deploy::testing
