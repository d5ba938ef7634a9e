/*
 * Runs threads, child processes and the desktop opener for real, with small shell scripts standing
 * in for the programs. Each script that is meant to receive something writes it to a file in a
 * temporary directory, and the test reads that file back. The opener is looked up through PATH, so
 * those tests point PATH at a directory of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/shell_open.h"
#include "platform/threads.h"
#include "support/recording_script.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_file;
using test::TempDir;
using test::write_file;

using test::wait_for_file;
using test::write_script;

// Linux holds a thread name in 16 bytes including the terminator. The 20 characters given here are
// therefore cut to the first 15, "vorpa-open-agre".
TEST(Threads, DetachedThreadCarriesItsNameCutToFifteenBytes) {
    std::mutex mutex;
    std::condition_variable cv;
    std::string seen;
    bool done = false;
    // The thread is detached and works on locals of this test by reference, so the test must wait
    // for it before returning. Notifying under the lock keeps the waiter from leaving and
    // destroying the condition variable while notify_one still runs.
    ASSERT_TRUE(spawn_detached_thread("vorpa-open-agreement", [&] {
        std::lock_guard lock(mutex);
        seen = current_thread_name();
        done = true;
        cv.notify_one();
    }));
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
    EXPECT_EQ(seen, "vorpa-open-agre");
}

TEST(Threads, ShortNamesStayWhole) {
    std::mutex mutex;
    std::condition_variable cv;
    std::string seen;
    ASSERT_TRUE(spawn_detached_thread("vorpa-setup", [&] {
        std::lock_guard lock(mutex);
        seen = current_thread_name();
        cv.notify_one();
    }));
    std::unique_lock lock(mutex);
    // The name itself is the signal here: the wait ends once a non-empty name has been stored.
    cv.wait(lock, [&] { return !seen.empty(); });
    EXPECT_EQ(seen, "vorpa-setup");
}

TEST(ProcessStart, ChildGetsEachArgumentWholeAndTheWorkingDirectory) {
    TempDir dir;
    fs::create_directory(dir / "work");
    test::write_recording_script(dir / "child.sh", dir / "out");
    ASSERT_TRUE(start_process(dir / "child.sh",
                              {.arguments = {"--uninstall", "a dir; $(rm -rf x)", ""}, .working_directory = dir / "work"}));
    // The record holds the working directory, then one bracketed line per argument. The "$(rm -rf
    // x)" text comes back unexpanded and the empty argument still has its own "[]", so no shell
    // has split or evaluated them.
    EXPECT_EQ(wait_for_file(dir / "out"),
              fs::canonical(dir / "work").string() + "\n[--uninstall]\n[a dir; $(rm -rf x)]\n[]\n");
}

TEST(ProcessStart, MissingProgramIsTheSystemError) {
    TempDir dir;
    auto started = start_process(dir / "missing.exe", {.working_directory = dir.path()});
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().not_found());
    EXPECT_NE(started.error().text().find("(os error 2)"), std::string::npos);
}

TEST(ProcessStart, MissingWorkingDirectoryFails) {
    TempDir dir;
    write_script(dir / "child.sh", "exit 0\n");
    // The script exists and could run, so the failure can only come from the directory.
    EXPECT_FALSE(start_process(dir / "child.sh", {.working_directory = dir / "nowhere"}));
}

// Puts an "xdg-open" script first and alone on PATH. It records its first argument in "opened" and
// exits with the given status.
struct FakeOpener {
    TempDir dir;
    // Must stay declared after dir, whose path it uses. Members are destroyed in reverse order, so
    // this guard also goes before the directory does.
    EnvGuard path{"PATH", dir.path().string()};

    explicit FakeOpener(int status) {
        write_script(dir / "xdg-open", "printf '%s' \"$1\" > \"" + (dir / "opened").string() + "\"\nexit " +
                                           std::to_string(status) + "\n");
    }
};

TEST(ShellOpen, AddressGoesToTheDesktopOpenerAndItsSuccessCounts) {
    FakeOpener opener(0);
    ASSERT_TRUE(open_address("https://example.test/service/template/displayContent.php?file=service"));
    EXPECT_EQ(read_file(opener.dir / "opened"), "https://example.test/service/template/displayContent.php?file=service");
}

TEST(ShellOpen, OpenerThatCannotOpenIsAFailure) {
    FakeOpener opener(3);
    auto opened = open_address("https://example.test/x");
    ASSERT_FALSE(opened);
    // The script's exit status has to reach the caller in the error text, which also means
    // open_address waits for the opener to end.
    EXPECT_NE(opened.error().text().find("status 3"), std::string::npos);
}

TEST(ShellOpen, NoOpenerAtAllIsAFailure) {
    TempDir empty;
    EnvGuard path("PATH", empty.path().string());
    EXPECT_FALSE(open_address("https://example.test/x"));
    EXPECT_FALSE(open_folder(empty.path()));
}

TEST(ShellOpen, FolderIsHandedOverWithoutWaiting) {
    FakeOpener opener(0);
    // Replaces the constructor's script. The text is written under another name and then moved, so
    // the waiting test cannot read a half-written file. The mv command needs its full path because
    // PATH holds only the opener's directory.
    write_script(opener.dir / "xdg-open", "printf '%s' \"$1\" > \"" + (opener.dir / "f.tmp").string() + "\" && /bin/mv \"" +
                                             (opener.dir / "f.tmp").string() + "\" \"" + (opener.dir / "folder").string() + "\"\n");
    ASSERT_TRUE(open_folder(opener.dir / "VorpaInstaller"));
    EXPECT_EQ(wait_for_file(opener.dir / "folder"), (opener.dir / "VorpaInstaller").string());
}

}  // namespace
}  // namespace vorpa::platform
