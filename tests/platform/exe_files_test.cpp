// A program written by the installer under a .exe name can be started, as on Windows; files of
// other names are not made programs.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/process.h"
#include "support/process_end.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;

// Writes the test product's bytes into a new file through the file service.
void write_program(const fs::path& path, Disposition disposition) {
    auto out = File::open(path, {.access = kAccessWrite, .share = kShareNone, .disposition = disposition});
    ASSERT_TRUE(out) << out.error().text();
    const std::string bytes = test::read_file(VORPA_TEST_PRODUCT);
    ASSERT_TRUE(out->write_all(bytes.data(), bytes.size()));
    ASSERT_TRUE(out->close());
}

TEST(ExeFiles, NewExeFilesStartAsProgramsOtherFilesDoNot) {
    test::TempDir dir;
    test::write_file(dir / "test-product-mode", "exit-3");
    for (auto [name, disposition] : {std::pair{"vorpa.exe", Disposition::CreateNew},
                                     std::pair{"UPDATE.EXE", Disposition::CreateAlways},
                                     std::pair{"setup.exe", Disposition::OpenAlways}}) {
        write_program(dir / name, disposition);
        EXPECT_EQ(test::run_to_end(dir / name, {}, dir.path()), 3u) << name;
    }
#ifndef _WIN32  // Windows starts a program by its contents whatever its name
    write_program(dir / "vorpa.bin", Disposition::CreateNew);
    auto refused = start_process(dir / "vorpa.bin", {.working_directory = dir.path()});
    EXPECT_FALSE(refused.ok());
#endif
}

// A program moved to a .exe name (a staged file moved into place) starts as a written one does.
TEST(ExeFiles, ProgramsMovedToAnExeNameStart) {
    test::TempDir dir;
    test::write_file(dir / "test-product-mode", "exit-3");
    write_program(dir / "0.data", Disposition::CreateNew);
    write_program(dir / "1.data", Disposition::CreateNew);
    test::write_file(dir / "update.exe", "old");
    ASSERT_TRUE(rename_no_replace(dir / "0.data", dir / "vorpa.exe"));
    ASSERT_TRUE(rename_replace(dir / "1.data", dir / "update.exe"));
    for (const char* name : {"vorpa.exe", "update.exe"})
        EXPECT_EQ(test::run_to_end(dir / name, {}, dir.path()), 3u) << name;
#ifndef _WIN32  // Windows starts a program by its contents whatever its name
    write_program(dir / "2.data", Disposition::CreateNew);
    ASSERT_TRUE(rename_no_replace(dir / "2.data", dir / "vorpa.bin"));
    EXPECT_FALSE(start_process(dir / "vorpa.bin", {.working_directory = dir.path()}).ok());
#endif
}

}  // namespace
}  // namespace vorpa::platform
