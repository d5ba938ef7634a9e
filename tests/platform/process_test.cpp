/*
 * Starts the test product as a real child process and checks what it received and how its end is
 * reported. Each test first calls mode() to choose the child's behaviour, then starts it, usually
 * waits for its exit, and reads the record it left in the working directory. The wait comes before
 * the read so that the record belongs to the run just made. The last test starts an installer from
 * an open file handle instead of a path.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/started_record.h"
#include "support/temp_dir.h"
#include "support/test_product.h"

namespace vorpa::platform {
namespace {

using test::started_record;
using test::TempDir;
namespace fs = std::filesystem;

using test::wait_exit;

using ProcessTest = test::TestProductTest;

TEST_F(ProcessTest, StartsInTheWorkingDirectoryWithTheAddedVariable) {
    mode("ready-exit");
    fs::path ready = dir / "ready";
    auto process = start_process(product, {.working_directory = dir.path(),
                                           .added_variable = std::pair{std::string("VORPA_SETUP_READY_FILE"), ready.string()}});
    ASSERT_TRUE(process) << process.error().text();
    EXPECT_GT(process->id(), 0u);
    EXPECT_EQ(wait_exit(*process), 0u);

    auto record = started_record(dir.path());
    EXPECT_EQ(record["pid"], std::to_string(process->id()));
    EXPECT_EQ(record["ready_file"], ready.string());
    // The child reports the directory it is really in, so the expected side has to be canonical
    // too.
    EXPECT_EQ(fs::path(record["cwd"]), fs::canonical(dir.path()));
    // Only the program name is counted: no arguments were given.
    EXPECT_EQ(record["argc"], "1");
    EXPECT_EQ(test::read_file(ready), std::to_string(process->id()));
}

TEST_F(ProcessTest, AddedVariableReplacesTheCallersOwnAndIsOtherwiseUntouched) {
    mode("exit-0");
    // The caller's own environment now holds a value for the same name, so the child could see
    // either one.
    test::EnvGuard env("VORPA_SETUP_READY_FILE", "/inherited/value");
    {
        auto process = start_process(product, {.working_directory = dir.path(),
                                               .added_variable = std::pair{std::string("VORPA_SETUP_READY_FILE"), std::string("/added")}});
        ASSERT_TRUE(process);
        wait_exit(*process);
        EXPECT_EQ(started_record(dir.path())["ready_file"], "/added");
    }
    // The second start adds nothing and must see "/inherited/value" again: the earlier addition
    // went to that child alone and left the caller's environment as it was.
    auto process = start_process(product, {.working_directory = dir.path()});
    ASSERT_TRUE(process);
    wait_exit(*process);
    EXPECT_EQ(started_record(dir.path())["ready_file"], "/inherited/value");
}

TEST_F(ProcessTest, ChildInheritsNoHandleButTheStandardOnes) {
    mode("exit-0");
    // Opened before the start and still open during it, so a descriptor that leaked into the child
    // would appear in its record under this name.
    auto held = File::open(dir / "held.txt", {.access = kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateNew});
    ASSERT_TRUE(held);
    auto process = start_process(product, {.working_directory = dir.path()});
    ASSERT_TRUE(process);
    wait_exit(*process);
    std::string record = test::read_file(dir / "started.txt");
    EXPECT_EQ(record.find("held.txt"), std::string::npos) << record;
    // Shows that the record does list descriptors; without it the check above would also pass on a
    // record that lists none.
    EXPECT_NE(record.find("fd 0="), std::string::npos) << record;
}

TEST_F(ProcessTest, ExitCodesAndSignalsReadAsOnWindows) {
    struct Case {
        std::string mode;
        std::uint32_t code;
    };
    // 255 is the largest value an exit status can hold here. A crash ends by a signal and has no
    // exit code, so it is reported as 0xC0000005, the Windows access violation status.
    for (const Case& c : {Case{"exit-0", 0}, Case{"exit-7", 7}, Case{"exit-255", 255}, Case{"crash", 0xC0000005u}}) {
        mode(c.mode);
        auto process = start_process(product, {.working_directory = dir.path()});
        ASSERT_TRUE(process);
        EXPECT_EQ(wait_exit(*process), c.code) << c.mode;
        // The code stays readable once collected.
        auto again = process->try_wait();
        ASSERT_TRUE(again);
        // Two layers: the outer one says whether the query worked, the inner one holds the code
        // once the process has ended.
        EXPECT_EQ(**again, c.code);
    }
}

TEST_F(ProcessTest, TryWaitDoesNotBlockWhileTheProcessRunsAndCloseLeavesItRunning) {
    mode("never");
    // The child keeps running for as long as this file exists, so it must be there before the
    // start.
    test::write_file(dir / "hold", "");
    auto process = start_process(product, {.working_directory = dir.path()});
    ASSERT_TRUE(process);
    auto status = process->try_wait();
    ASSERT_TRUE(status);
    // The query succeeded but holds no code yet, which is how a running process reads.
    EXPECT_FALSE(*status);

    // Closing the handle does not end the process: it still runs until released.
    Process second = std::move(*process);
    // Taken before close(), because the process is looked up by this number afterwards.
    std::uint32_t id = second.id();
    second.close();
    EXPECT_FALSE(second.is_open());
    while (!fs::exists(dir / "started.txt")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(fs::path("/proc") / std::to_string(id)));
    // Lets the child end; nothing else here would stop it, as the handle is already closed.
    fs::remove(dir / "hold");
}

TEST_F(ProcessTest, StartFailuresAreSystemErrors) {
    auto missing = start_process(dir / "absent.exe", {.working_directory = dir.path()});
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found());
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");

    mode("exit-0");
    auto bad_dir = start_process(product, {.working_directory = dir / "no-such-dir"});
    ASSERT_FALSE(bad_dir);
    // The program itself exists, so this error is about the directory and has travelled back from
    // the failed start to the caller.
    EXPECT_TRUE(bad_dir.error().not_found());
}

TEST_F(ProcessTest, InstallersRunFromTheirOpenHandle) {
    fs::path installer = dir / "setup.exe";
    const std::string image = "MZ...VORPA-TEST-BOOTSTRAPPER:exit=3010;;...";
    test::write_file(installer, image);
    TempDir record;
    test::EnvGuard env("VORPA_TEST_BOOTSTRAPPER_RECORD", record.path().string());
    auto file = File::open(installer, {.access = kAccessRead, .share = kShareRead});
    ASSERT_TRUE(file);

    // Without a runner the file itself is run: a file that is not a program here cannot start.
    auto direct = start_installer(*file, {.arguments = {"/silent", "/install"}});
    ASSERT_FALSE(direct);

    set_test_installer_runner(VORPA_TEST_BOOTSTRAPPER);
    auto process = start_installer(*file, {.arguments = {"/silent", "/install"}});
    // Cleared before the assertion below, which leaves the test when it fails; the runner would
    // otherwise stay set for later tests.
    set_test_installer_runner({});
    ASSERT_TRUE(process) << process.error().text();
    // The full code, although an exit status holds 8 bits.
    EXPECT_EQ(wait_exit(*process), 3010u);
    EXPECT_EQ(test::read_file(record / "arguments.txt"), "/silent\n/install\n");
    // The runner saw exactly the bytes written to the installer file, which ties the run to the
    // file behind the handle.
    EXPECT_EQ(test::read_file(record / "executed.bin"), image);
}

}  // namespace
}  // namespace vorpa::platform
