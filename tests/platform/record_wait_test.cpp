// The waits for a record that another process writes: a record whose writer still holds it open
// without sharing (on Windows the move that puts a record into place does so for a moment) is
// read whole once the writer lets go; the wait never fails on it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/environment_text.h"
#include "core/path_text.h"
#include "platform/file.h"
#include "support/child_process.h"
#include "support/recording_script.h"
#include "support/started_record.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRecordVariable = "VORPA_TEST_HELD_RECORD";
constexpr const char* kRecordText = "pid=42\nready_file=(unset)\n";

// In a child: writes the record at its name and holds it open, sharing nothing, until released.
TEST(RecordWaitChild, WriteAndHold) {
    if (!test::is_child_process()) GTEST_SKIP() << "helper of the record wait tests";
    auto path = environment_text(kRecordVariable);
    ASSERT_TRUE(path);
    auto held = File::open(path_from_utf8(*path),
                           {.access = kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateNew});
    if (!held) return test::child_signal_ready(held.error().text());
    auto written = held->write_all(kRecordText);
    test::child_signal_ready(written ? "held" : written.error().text());
    test::child_wait_for_release();
}

TEST(RecordWait, ARecordItsWriterStillHoldsIsReadWholeOnceItLetsGo) {
    using Read = std::function<std::string(const fs::path& record, const std::function<void()>& held)>;
    const std::pair<const char*, Read> readers[] = {
        {"the wait for a start record", [](const fs::path& record, const auto& held) { return test::wait_for_file(record, held); }},
        {"the read of a record in place", [](const fs::path& record, const auto& held) { return test::read_file_once_free(record, held); }},
    };
    for (const auto& [name, read] : readers) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const fs::path record = dir / "started.txt";
        auto writer = test::ChildProcess::start_self("RecordWaitChild.WriteAndHold", {{kRecordVariable, path_to_utf8(record)}});
        ASSERT_EQ(writer.wait_ready(), "held");
        int held_tries = 0;
        // The writer lets go only once a read has found the record held.
        const std::string text = read(record, [&] {
            ++held_tries;
            writer.release();
        });
        EXPECT_EQ(text, kRecordText);
        EXPECT_EQ(writer.wait(), 0);
#ifdef _WIN32
        EXPECT_GE(held_tries, 1) << "the record was never found held";
#else
        EXPECT_EQ(held_tries, 0) << "a file held by another process reads at once here";
#endif
    }
    // The product's start record is read the same way.
    test::TempDir dir;
    auto writer = test::ChildProcess::start_self("RecordWaitChild.WriteAndHold",
                                                 {{kRecordVariable, path_to_utf8(dir / "started.txt")}});
    ASSERT_EQ(writer.wait_ready(), "held");
    writer.release();
    EXPECT_EQ(test::started_record(dir.path())["pid"], "42");
    EXPECT_EQ(writer.wait(), 0);
}

}  // namespace
}  // namespace vorpa::platform
