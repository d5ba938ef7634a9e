/*
 * Starts an installed test product and checks how the wait for its ready file ends: ready, exited
 * early, out of time or never started. A wait test gives launch_and_wait_ready the install
 * directory and a separate job directory for the ready file, then compares text and code of the
 * outcome together. What the product saw of its own start is read back from the record it writes,
 * and log lines are read through LocalAppData, which is set up before the launch. The protocol
 * test calls ready_file_names_process directly, with no process involved.
 */
#include "deploy/launch.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "platform/os_error.h"
#include "product_fixture.h"
#include "support/links.h"
#include "support/running_process.h"
#include "support/temp_dir.h"

namespace vorpa::deploy {
namespace {

using namespace std::chrono_literals;
using testing::InstalledProduct;
using testing::LocalAppData;
using test::TempDir;
namespace fs = std::filesystem;

// Both texts come with OutcomeCode::AppNotReady, so the text alone tells a timeout from an early
// exit.
constexpr const char* kTimeout = "程序已安装，打开 Vorpa 超时。请检查是否已有窗口，再重试。";
constexpr const char* kEarlyExit = "程序已安装，Vorpa 提前退出，请重试。";

TEST(ReadyWait, DefaultLimitIs25WholeSecondsPolledEvery100Ms) {
    EXPECT_EQ(READY_WAIT_LIMIT, 25s);
    EXPECT_EQ(READY_POLL_INTERVAL, 100ms);
    // Tests override the limit alone and keep this default interval. The defaults allow about 250
    // polls (25 s / 100 ms).
    ReadyWaitTiming timing;
    EXPECT_EQ(timing.limit, 25s);
    EXPECT_EQ(timing.poll_interval, 100ms);
}

TEST(ReadyWait, ProductThatBecomesReady) {
    LocalAppData data;
    TempDir job;
    for (const char* mode : {"ready-hold", "ready-newline", "ready-blanks", "ready-exit"}) {
        InstalledProduct product(mode);
        TaskOutcome outcome = launch_and_wait_ready(product.dir.path(), job.path(), std::nullopt);
        EXPECT_EQ(outcome, (TaskOutcome{"Vorpa 已安装，主界面已就绪", OutcomeCode::AppOpened})) << mode;
        auto record = product.record();
        EXPECT_EQ(record["ready_file"], path_to_utf8(job / "ready"));
        // The temporary path may run through a symbolic link, while a process can report its
        // directory already resolved.
        EXPECT_EQ(fs::path(record["cwd"]), fs::canonical(product.dir.path()));
        // The program name is the one argument: the ready file's path travels in the environment,
        // not on the command line.
        EXPECT_EQ(record["argc"], "1");
        // The four modes share one job directory, and a file left behind would name the previous
        // round's process.
        fs::remove(job / "ready");
    }
    // log() also returns an empty string when the log file was never created.
    EXPECT_EQ(data.log(), "");
}

TEST(ReadyWait, ReadyMessageNamesTheVersion) {
    LocalAppData data;
    TempDir job;
    InstalledProduct product;
    TaskOutcome outcome = launch_and_wait_ready(product.dir.path(), job.path(), std::string("1.4.2"));
    EXPECT_EQ(outcome, (TaskOutcome{"Vorpa 1.4.2 已安装，主界面已就绪", OutcomeCode::AppOpened}));
    // The product runs on after the wait.
    EXPECT_TRUE(test::process_is_running(product.record()["pid"]));
}

TEST(ReadyWait, ProductThatExitsFirstIsLogged) {
    struct Case {
        const char* mode;
        const char* logged;
    };
    // Exit code 0 is no success here: leaving before the ready report gives the same outcome as a
    // crash, and the code shows up only in the log.
    for (const Case& c : {Case{"exit-0", "Vorpa 启动进程退出：exit code: 0"},
                          Case{"exit-3", "Vorpa 启动进程退出：exit code: 3"},
                          Case{"crash", "Vorpa 启动进程退出：exit code: 0xc0000005"},
                          Case{"other-id-exit", "Vorpa 启动进程退出：exit code: 0"}}) {
        LocalAppData data;
        TempDir job;
        InstalledProduct product(c.mode);
        TaskOutcome outcome = launch_and_wait_ready(product.dir.path(), job.path(), std::string("1.0.0"));
        EXPECT_EQ(outcome, (TaskOutcome{kEarlyExit, OutcomeCode::AppNotReady})) << c.mode;
        std::string log = data.log();
        // The newline belongs to the search, since "exit code: 0" alone would also match the start
        // of "exit code: 0xc0000005".
        EXPECT_NE(log.find(std::string("] ") + c.logged + "\n"), std::string::npos) << log;
    }
}

TEST(ReadyWait, ProductThatNeverReportsItselfEndsAtTheLimitAndRunsOn) {
    for (const char* mode : {"never", "other-id-hold"}) {
        LocalAppData data;
        TempDir job;
        InstalledProduct product(mode);
        // One second replaces the 25 second default, so the two modes together wait about two
        // seconds.
        TaskOutcome outcome = launch_and_wait_ready(product.dir.path(), job.path(), std::nullopt, {.limit = 1s});
        EXPECT_EQ(outcome, (TaskOutcome{kTimeout, OutcomeCode::AppNotReady})) << mode;
        // Never ended by the installer, and nothing logged.
        EXPECT_TRUE(test::process_is_running(product.record()["pid"])) << mode;
        EXPECT_EQ(data.log(), "");
    }
}

TEST(ReadyWait, ProductThatCannotStart) {
    LocalAppData data;
    TempDir dir;
    TempDir job;
    // The directory is empty, so there is no vorpa.exe to start. The result is still an outcome,
    // with the system's error text appended to the message.
    TaskOutcome outcome = launch_and_wait_ready(dir.path(), job.path(), std::nullopt);
#ifdef _WIN32
    const std::string missing = platform::os_error_from_code(test::os_codes().not_found).text();
#else
    const std::string missing = "No such file or directory (os error 2)";
#endif
    EXPECT_EQ(outcome, (TaskOutcome{"程序已安装，启动未完成。启动 Vorpa 失败 " + missing, OutcomeCode::AppNotReady}));
}

TEST(ReadyWait, SpawnAppWithoutReadyFileLeavesTheEnvironmentAlone) {
    InstalledProduct product("exit-0");
    {
        // The variable is cleared first, so a value in the record could only have come from
        // spawn_app.
        test::EnvGuard env("VORPA_SETUP_READY_FILE", std::nullopt);
        auto process = spawn_app(product.dir.path(), std::nullopt);
        ASSERT_TRUE(process) << process.error();
        EXPECT_EQ(product.record()["ready_file"], "(unset)");
    }
}

TEST(ReadyFileProtocol, ContentsByteForByte) {
    TempDir dir;
    const fs::path file = dir / "ready";
    const std::uint32_t pid = 4242;
    EXPECT_FALSE(ready_file_names_process(file, pid));  // missing
    struct Case {
        std::string contents;
        bool ready;
    };
    // White space around the number is dropped and the rest must equal the decimal text of the id,
    // so "04242" fails although it has the same value. The literals are split after a hex escape
    // because the escape would otherwise swallow the digits that follow.
    const Case cases[] = {
        {"4242", true},
        {"4242\n", true},
        {"  4242\r\n", true},
        {"\t4242 \x0b\x0c", true},
        {"\xe3\x80\x80" "4242\xc2\xa0", true},  // U+3000 and U+00A0 are white space too
        {"04242", false},
        {"+4242", false},
        {"4242x", false},
        {"42 42", false},
        {"424", false},
        {"4243", false},
        {"", false},
        {"\xff" "4242", false},      // not UTF-8
        {"4242\xc3", false},         // cut UTF-8
        {std::string("4242\0", 5), false},
    };
    for (const Case& c : cases) {
        test::write_file(file, c.contents);
        EXPECT_EQ(ready_file_names_process(file, pid), c.ready) << c.contents;
    }
    // The file has to go first, as a directory cannot be created over it.
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_FALSE(ready_file_names_process(file, pid));  // unreadable
}

}  // namespace
}  // namespace vorpa::deploy
