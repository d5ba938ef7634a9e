#include "platform/install_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "core/path_text.h"
#include "platform/clock.h"
#include "platform/data_dirs.h"
#include "support/fixed_clocks.h"
#include "support/host_links.h"
#include "support/links.h"
#include "support/local_app_data.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using test::EnvGuard;

// LOCALAPPDATA at a fresh temporary directory with the installer data directory in it.
struct LogHome : test::LocalAppData {
    fs::path log = data / "install.log";
    LogHome() { fs::create_directory(data); }
};

TEST(InstallLog, LineFormatWithPlausibleLocalTime) {
    LogHome home;
    test::FixedClocks clocks({2025, 3, 7, 9, 5, 1}, system_clock::time_point(std::chrono::seconds(1741338301)));
    append_install_log("正在读取和验证官网下载清单");
    append_install_log("诊断码: E-NET-X");
    EXPECT_EQ(test::read_file(home.log),
              "[2025-03-07 09:05:01] 正在读取和验证官网下载清单\n[2025-03-07 09:05:01] 诊断码: E-NET-X\n");
}

TEST(InstallLog, ImplausibleLocalTimeFallsBackToUnixSeconds) {
    struct Case {
        LocalTime local;
        system_clock::time_point system;
        const char* stamp;
    };
    const Case cases[] = {
        {{1999, 12, 31, 23, 59, 59}, system_clock::time_point(std::chrono::seconds(946684799)), "946684799"},
        {{2024, 13, 1, 0, 0, 0}, system_clock::time_point(std::chrono::milliseconds(1700000000999)), "1700000000"},
        {{2024, 1, 0, 0, 0, 0}, system_clock::time_point(std::chrono::seconds(1)), "1"},
        {{2024, 0, 32, 0, 0, 0}, system_clock::time_point(std::chrono::seconds(0)), "0"},
        {{1969, 12, 31, 23, 59, 59}, system_clock::time_point(std::chrono::seconds(-1)), "0"},
        {{1960, 1, 1, 0, 0, 0}, system_clock::time_point(std::chrono::hours(-24 * 365 * 10)), "0"},
    };
    for (const auto& c : cases) {
        LogHome home;
        test::FixedClocks clocks(c.local, c.system);
        append_install_log("line");
        EXPECT_EQ(test::read_file(home.log), std::string("[") + c.stamp + "] line\n");
    }
    // Hour, minute and second are taken as they are once the date is plausible.
    EXPECT_EQ(log_timestamp({2000, 1, 31, 25, 61, 99}, system_clock::time_point()), "2000-01-31 25:61:99");
}

// One call is one line: control characters of the message (C0, DEL and C1) are written escaped,
// so that text from outside cannot start a line of its own; everything else stays as it is.
TEST(InstallLog, ControlCharactersAreWrittenEscapedSoEachCallIsOneLine) {
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"第一行\n第二行", "第一行\\n第二行"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"x\0y"s, "x\\u0000y"},
        {"\x1B[31m\x7F", "\\u001B[31m\\u007F"},
        {"next\xC2\x85line \xC2\x9F", "next\\u0085line \\u009F"},
        // The line and paragraph separators, which a text layout breaks at.
        {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c\xE2\x80\xA7", "a\\u2028b\\u2029c\xE2\x80\xA7"},
        // No control characters: a no-break space, a letter whose second byte is that of NEL, and
        // a Windows path with text that only looks escaped.
        {"\xC2\xA0\xC3\x85 C:\\Users\\u\\n.txt \\u0085", "\xC2\xA0\xC3\x85 C:\\Users\\u\\n.txt \\u0085"},
        {"诊断码: I-NET-M1-D-RT1", "诊断码: I-NET-M1-D-RT1"},
        {"", ""},
        {"\n", "\\n"},
        {"end\xC2", "end\xC2"},
    };
    LogHome home;
    test::FixedClocks clocks({2025, 1, 2, 3, 4, 5}, system_clock::now());
    std::string expected;
    for (const auto& [message, written] : cases) {
        append_install_log(message);
        expected += "[2025-01-02 03:04:05] " + written + "\n";
        EXPECT_EQ(install_log_line("t", message), "[t] " + written + "\n") << testing::PrintToString(message);
    }
    EXPECT_EQ(test::read_file(home.log), expected);
}

TEST(InstallLog, AppendsToExistingLogAndNeverCreatesTheDirectory) {
    {
        LogHome home;
        test::write_file(home.log, "earlier\n");
        append_install_log("later");
        const std::string text = test::read_file(home.log);
        EXPECT_EQ(text.rfind("earlier\n[", 0), 0u);
        EXPECT_EQ(text.substr(text.size() - 7), " later\n");
    }
    {
        test::LocalAppData home;
        append_install_log("nowhere");
        EXPECT_TRUE(fs::is_empty(home.local.path()));
    }
    for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
        EnvGuard env("LOCALAPPDATA", value);
        append_install_log("no data directory");  // returns normally, reports nothing
    }
    {
        // An install.log that cannot be opened for appending (a directory) is ignored too.
        LogHome home;
        fs::create_directory(home.log);
        append_install_log("refused");
        EXPECT_TRUE(fs::is_empty(home.log));
    }
}

// The log and its directory are the installer's own: a link at either name, or a log that is
// a second name of another file, would put the lines into a document of the user's.
TEST(InstallLog, NeverWritesThroughALinkOrASecondName) {
    {
        LogHome home;
        const fs::path document = home.local / "document.txt";
        test::write_file(document, "mine\n");
        ASSERT_TRUE(test::make_hard_link(document, home.log));
        append_install_log("line");
        EXPECT_EQ(test::read_file(document), "mine\n");
    }
    {
        test::LocalAppData home;
        const fs::path documents = home.local / "Documents";
        fs::create_directory(documents);
        test::write_file(documents / "install.log", "mine\n");
        VORPA_ASSERT_HOST_SYMLINK(documents, home.data);
        append_install_log("line");
        EXPECT_EQ(test::read_file(documents / "install.log"), "mine\n");
        fs::remove(documents / "install.log");
        append_install_log("line");
        EXPECT_TRUE(fs::is_empty(documents));
    }
    {
        // LOCALAPPDATA itself reached through a link is the system's affair: the log is written.
        test::TempDir dir;
        fs::create_directories(dir / "profile" / "VorpaInstaller");
        VORPA_ASSERT_HOST_SYMLINK(dir / "profile", dir / "local");
        EnvGuard env("LOCALAPPDATA", path_to_utf8(dir / "local"));
        append_install_log("line");
        const std::string text = test::read_file(dir / "profile" / "VorpaInstaller" / "install.log");
        EXPECT_TRUE(text.ends_with("] line\n")) << text;
    }
}

TEST(InstallLog, NeverWritesThroughALinkToAFile) {
    LogHome home;
    const fs::path document = home.local / "document.txt";
    test::write_file(document, "mine\n");
    VORPA_ASSERT_SYMLINK(document, home.log);
    append_install_log("line");
    EXPECT_EQ(test::read_file(document), "mine\n");
}

TEST(InstallLog, LinesFromManyThreadsNeverInterleave) {
    LogHome home;
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Long lines make a torn or interleaved write visible.
            const std::string body(4000 + 97 * t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) append_install_log("t" + std::to_string(t) + " " + std::to_string(i) + " " + body);
        });
    }
    for (auto& thread : threads) thread.join();

    std::istringstream in(test::read_file(home.log));
    std::string line;
    std::set<std::pair<int, int>> seen;
    while (std::getline(in, line)) {
        const auto close = line.find("] t");
        ASSERT_NE(close, std::string::npos) << line.substr(0, 80);
        ASSERT_EQ(line[0], '[');
        std::istringstream fields(line.substr(close + 3));
        int t = -1, i = -1;
        std::string body;
        fields >> t >> i >> body;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line.substr(0, 80);
        EXPECT_EQ(body, std::string(4000 + 97 * t, static_cast<char>('a' + t))) << "thread " << t << " line " << i;
        EXPECT_TRUE(seen.insert({t, i}).second);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

}  // namespace
}  // namespace vorpa::platform
