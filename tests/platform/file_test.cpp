/*
 * Pins down the behaviour of File and the functions around it, which follow the Windows rules on
 * other systems too: share modes, links opened as themselves, deletion bound to the opened object,
 * and read-only files refused for writing. Each test builds its files in a temporary directory,
 * works through handles, and then reads the files back, since a refused call must also leave the
 * content alone. One test lets several threads read through a single handle, which relies on
 * read_at being independent of the handle's position.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/path_text.h"
#include "support/host_links.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

using test::TempDir;

TEST(File, ExclusiveOpenExcludesEveryOtherOpen) {
    TempDir dir;
    auto lock = File::open(dir / "x.lock", {.access = kAccessRead | kAccessWrite, .share = kShareNone,
                                            .disposition = Disposition::OpenAlways});
    ASSERT_TRUE(lock.ok());
    // This open asks only to read and shares everything, yet it fails: what the first handle
    // shares decides as well, and that is nothing.
    auto second = File::open(dir / "x.lock", {.access = kAccessRead, .share = kShareAll});
    ASSERT_FALSE(second.ok());
    EXPECT_TRUE(second.error().sharing_violation());
    lock->close().ok();
    // Closing the handle frees the name at once and leaves the lock file there, so it can be
    // opened again without being created.
    EXPECT_TRUE(File::open(dir / "x.lock", {.access = kAccessRead, .share = kShareNone}).ok());
}

// Sharing is checked both ways. The two readers fit because each shares reading; the third open
// clashes twice, asking for write access that the first does not share and refusing to share with
// readers already there.
TEST(File, SharedOpensCoexistButBlockExclusive) {
    TempDir dir;
    test::write_file(dir / "f", "abc");
    auto a = File::open(dir / "f", {.access = kAccessRead, .share = kShareRead});
    auto b = File::open(dir / "f", {.access = kAccessRead, .share = kShareAll});
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_FALSE(File::open(dir / "f", {.access = kAccessWrite, .share = kShareNone}).ok());
}

TEST(File, LinkIsOpenedAsItselfAndCreateNewRefusesIt) {
    TempDir dir;
    test::write_file(dir / "target", "abc");
    VORPA_ASSERT_SYMLINK(dir / "target", dir / "link");
    auto link = File::open(dir / "link", {.access = kAccessRead});
    ASSERT_TRUE(link.ok());
    // Without follow_links the handle stands for the link, so its information describes a reparse
    // point and not the three-byte target.
    EXPECT_TRUE(link->info()->reparse_point);
    VORPA_ASSERT_SYMLINK(dir / "nowhere", dir / "dangling");
    // The dangling link's own name counts as taken. An open that followed it would create
    // "nowhere" instead, which the last check rules out.
    auto created = File::open(dir / "dangling", {.access = kAccessWrite, .disposition = Disposition::CreateNew});
    ASSERT_FALSE(created.ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(File, CreateDirectoriesWalksDirectoryLinksOnTheWay) {
    // A LOCALAPPDATA moved to another disk and linked back, and a link deeper down: the
    // directories are made where the links lead.
    TempDir dir;
    std::filesystem::create_directories(dir / "moved" / "Local");
    std::filesystem::create_directories(dir / "other");
    test::write_file(dir / "moved" / "Local" / "file", "x");
    VORPA_ASSERT_HOST_SYMLINK(dir / "moved", dir / "linked");
    VORPA_ASSERT_HOST_SYMLINK(dir / "other", dir / "moved" / "Local" / "deeper-link");
    // Each pair gives the path asked for and the place where the directory must really appear. The
    // order matters: the second pair repeats the first to meet a directory that already exists,
    // and the last one crosses two links on its way.
    const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
        {dir / "linked" / "Local" / "VorpaInstaller", dir / "moved" / "Local" / "VorpaInstaller"},
        {dir / "linked" / "Local" / "VorpaInstaller", dir / "moved" / "Local" / "VorpaInstaller"},  // now there
        {dir / "linked" / "new" / "deep", dir / "moved" / "new" / "deep"},
        {dir / "linked" / "Local" / "deeper-link" / "a" / "b", dir / "other" / "a" / "b"},
    };
    for (const auto& [asked, made] : cases) {
        auto created = platform::create_directories(asked);
        // The error text is evaluated only when the expectation fails, so error() is not called on
        // a success.
        EXPECT_TRUE(created.ok()) << path_to_utf8(asked) << ": " << created.error().text();
        EXPECT_TRUE(std::filesystem::is_directory(made)) << path_to_utf8(made);
    }
    // A file on the way still stops it.
    EXPECT_FALSE(platform::create_directories(dir / "linked" / "Local" / "file" / "x").ok());
    // The file that stood in the way was neither replaced nor emptied.
    EXPECT_EQ(test::read_file(dir / "moved" / "Local" / "file"), "x");
}

TEST(File, DeleteOnCloseRemovesOnlyTheOpenedObject) {
    TempDir dir;
    test::write_file(dir / "f", "abc");
    {
        auto f = File::open(dir / "f", {.access = kAccessRead | kAccessDelete, .share = kShareRead});
        ASSERT_TRUE(f.ok());
        // The mark belongs to the opened file and takes effect when the handle closes at the end
        // of this block. A deletion by name at that moment would hit the new file written below.
        ASSERT_TRUE(f->mark_delete_on_close().ok());
        // Another file took the name meanwhile: it must survive. (Windows does not even let the
        // name go while the handle, which shares no deletion, is open.)
        auto moved = rename_replace(dir / "f", dir / "moved");
#ifdef _WIN32
        ASSERT_FALSE(moved.ok());
        EXPECT_TRUE(moved.error().sharing_violation()) << moved.error().text();
        // The rename was refused, so no second file can take the name and the rest of the scenario
        // does not apply here.
        return;
#else
        ASSERT_TRUE(moved.ok());
#endif
        test::write_file(dir / "f", "new");
    }
    EXPECT_EQ(test::read_file(dir / "f"), "new");
    // Now the name still leads to the opened file when it is closed, so the name goes with it.
    auto g = File::open(dir / "f", {.access = kAccessRead | kAccessDelete, .share = kShareRead});
    ASSERT_TRUE(g->mark_delete_on_close().ok());
    ASSERT_TRUE(g->close().ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

// Without appending, writes would begin at offset 0: the 7 bytes of "second\n" would cover the 6
// of "first\n" and the journal would lose its first record. Write access combined with append must
// not bring that back.
TEST(File, AppendingWritesGoToTheEndAlsoWithWriteAccess) {
    // A journal is opened again to add its records: every write lands after what is there.
    TempDir dir;
    for (unsigned access : {unsigned(kAccessAppend), unsigned(kAccessWrite | kAccessAppend)}) {
        SCOPED_TRACE(access);
        test::write_file(dir / "journal", "first\n");
        auto journal = File::open(dir / "journal", {.access = access, .share = kShareAll, .disposition = Disposition::OpenExisting});
        ASSERT_TRUE(journal.ok()) << journal.error().text();
        ASSERT_TRUE(journal->write_all(std::string("second\n")).ok());
        ASSERT_TRUE(journal->write_all(std::string("third\n")).ok());
        ASSERT_TRUE(journal->close().ok());
        EXPECT_EQ(test::read_file(dir / "journal"), "first\nsecond\nthird\n");
    }
}

// The refused rename must leave both files with their own content, neither overwriting the target
// nor dropping the source.
TEST(File, RenameNoReplaceLeavesBothNames) {
    TempDir dir;
    test::write_file(dir / "a", "a");
    test::write_file(dir / "b", "b");
    auto r = rename_no_replace(dir / "a", dir / "b");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().already_exists());
    EXPECT_EQ(test::read_file(dir / "a"), "a");
    EXPECT_EQ(test::read_file(dir / "b"), "b");
}

TEST(File, AReadOnlyFileIsNeverOpenedForWritingWhoeverAsks) {
    // As on Windows, the attribute alone refuses it: also for root, whom the permission bits
    // would let through.
    VORPA_SKIP_UNDER_WINE("read-only-as-root");
    TempDir dir;
    test::write_file(dir / "ro.dll", "old");
    {
        // Asking only for attribute access is what lets the mark be set here and cleared again
        // later, when opening for writing is refused.
        auto marking = File::open(dir / "ro.dll", {.access = kAccessWriteAttributes});
        ASSERT_TRUE(marking.ok());
        ASSERT_TRUE(marking->set_read_only(true).ok());
        ASSERT_TRUE(marking->close().ok());
    }
    struct Case {
        const char* name;
        OpenOptions options;
    };
    // The create-always cases would empty the file if the attribute were checked after opening, so
    // the loop compares the content after every refusal.
    const Case cases[] = {
        {"write", {.access = kAccessWrite}},
        {"read and write", {.access = kAccessRead | kAccessWrite}},
        {"append", {.access = kAccessAppend}},
        {"create always", {.access = kAccessWrite, .disposition = Disposition::CreateAlways}},
        {"open always", {.access = kAccessRead | kAccessWrite, .share = kShareNone, .disposition = Disposition::OpenAlways}},
        {"following links", {.access = kAccessWrite, .disposition = Disposition::CreateAlways, .follow_links = true}},
    };
    for (const Case& c : cases) {
        auto opened = File::open(dir / "ro.dll", c.options);
        ASSERT_FALSE(opened.ok()) << c.name;
        EXPECT_EQ(opened.error().kind, OsError::Kind::AccessDenied) << c.name;
        EXPECT_EQ(test::read_file(dir / "ro.dll"), "old") << c.name;
    }
    test::write_file(dir / "new.dll", "new");
    // Copying over the file has to obey the same rule as opening it, and must fail before the old
    // content is touched.
    auto copied = copy_file_replacing(dir / "new.dll", dir / "ro.dll");
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().kind, OsError::Kind::AccessDenied);
    EXPECT_EQ(test::read_file(dir / "ro.dll"), "old");

    // Reading it, and changing its attributes, still work; without the attribute it is writable.
    EXPECT_TRUE(File::open(dir / "ro.dll", {.access = kAccessRead}).ok());
    auto attributes = File::open(dir / "ro.dll", {.access = kAccessWriteAttributes});
    ASSERT_TRUE(attributes.ok());
    ASSERT_TRUE(attributes->set_read_only(false).ok());
    ASSERT_TRUE(attributes->close().ok());
    EXPECT_TRUE(copy_file_replacing(dir / "new.dll", dir / "ro.dll").ok());
    EXPECT_EQ(test::read_file(dir / "ro.dll"), "new");
}

// A file is moved away only while it could be written over: read-only, or held by an open that
// shares nothing, it stays (false); a name already taken at the target is an error.
TEST(File, MoveWritableFileMovesOnlyWhatCouldBeWrittenOver) {
    enum class State { Writable, ReadOnly, HeldExclusively, TargetTaken };
    const struct {
        const char* name;
        State state;
        bool moved;
        bool error;
    } cases[] = {
        {"writable", State::Writable, true, false},
        {"read-only", State::ReadOnly, false, false},
        {"held exclusively", State::HeldExclusively, false, false},
        {"target name taken", State::TargetTaken, false, true},
    };
    // Every case gets its own directory, so a mark, a held handle or a taken name cannot carry
    // over into the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test::write_file(dir / "old.dll", "old");
        // Declared outside the branches so that an exclusive handle moved into it stays open while
        // the move is tried.
        File held;
        if (c.state == State::ReadOnly) {
            auto marking = File::open(dir / "old.dll", {.access = kAccessWriteAttributes});
            ASSERT_TRUE(marking.ok());
            ASSERT_TRUE(marking->set_read_only(true).ok());
        } else if (c.state == State::HeldExclusively) {
            auto open = File::open(dir / "old.dll", {.access = kAccessRead, .share = kShareNone});
            ASSERT_TRUE(open.ok());
            held = std::move(*open);
        } else if (c.state == State::TargetTaken) {
            test::write_file(dir / "backup.data", "taken");
        }
        // There are three outcomes: true when the file was moved, false when it could not be
        // written over, and an error when the target name is taken. A caller must check for the
        // error before reading the flag.
        auto moved = move_writable_file(dir / "old.dll", dir / "backup.data");
        // In the failing direction the result may be a success, which has no error to print, so
        // the message tests it first.
        ASSERT_EQ(moved.ok(), !c.error) << (moved ? "" : moved.error().text());
        if (c.error) {
            EXPECT_TRUE(moved.error().already_exists());
            EXPECT_EQ(test::read_file(dir / "backup.data"), "taken");
        } else {
            EXPECT_EQ(*moved, c.moved);
        }
        (void)held.close();
        if (c.moved) {
            EXPECT_FALSE(fs::exists(dir / "old.dll"));
            EXPECT_EQ(test::read_file(dir / "backup.data"), "old");
        } else {
            EXPECT_EQ(test::read_file(dir / "old.dll"), "old");
        }
        if (c.state == State::ReadOnly) {
            // Windows does not delete read-only files, so the mark is taken off before the
            // temporary directory goes.
            auto clearing = File::open(dir / "old.dll", {.access = kAccessWriteAttributes});
            ASSERT_TRUE(clearing.ok());
            ASSERT_TRUE(clearing->set_read_only(false).ok());
        }
    }
}

// Reads exactly size bytes at offset through read_at; false on an error or a short file.
bool read_exact_at(const File& file, std::uint64_t offset, char* out, std::size_t size) {
    // One call may deliver less than was asked. If 10 bytes are wanted and 4 arrive, the next
    // round asks for 6 at an offset 4 higher. Zero bytes mean the end of the file and stop the
    // loop, which would otherwise never finish; a size of zero succeeds without reading.
    while (size > 0) {
        auto n = file.read_at(offset, out, size);
        if (!n || *n == 0) return false;
        out += *n;
        offset += *n;
        size -= *n;
    }
    return true;
}

// Several threads read through one handle (held exclusively, as the downloaded package is) at
// offsets of their own, all at once: each gets exactly the bytes at its offsets, whatever the
// others read and wherever the handle's position stands.
TEST(File, ReadAtGivesEachThreadItsOwnBytesThroughOneHandle) {
    TempDir dir;
    constexpr std::size_t kSize = 1 << 20;
    std::string data(kSize, '\0');
    // The first term alone repeats every 256 bytes, so a read displaced by such a distance could
    // pass unnoticed. The second adds 7 for each block of 512: byte 0 is 0 and byte 512 is 7.
    for (std::size_t i = 0; i < kSize; ++i) data[i] = static_cast<char>((i * 131 + (i >> 9) * 7) & 0xFF);
    test::write_file(dir / "data", data);
    auto file = File::open(dir / "data", {.access = kAccessRead, .share = kShareNone});
    ASSERT_TRUE(file.ok()) << file.error().text();
    // Puts the position in the middle of the file, so a read_at that started from it instead of
    // the given offset would return the wrong bytes.
    ASSERT_TRUE(file->seek(kSize / 2).ok());

    constexpr int kThreads = 8;
    constexpr int kReads = 400;
    constexpr std::size_t kMaxRead = 8192;
    // Each thread writes only its own element, so no lock is needed, and the counts are read after
    // the threads have been joined.
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The file, data and counters are captured by reference and must outlive the threads,
        // which the joins below ensure. The thread number is copied because the loop goes on
        // changing it.
        threads.emplace_back([&, t] {
            std::vector<char> buffer(kMaxRead);
            // Each thread starts from a different fixed state, so the threads read at different
            // places and every run repeats the same sequence.
            std::uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<std::uint64_t>(t + 1);
            for (int r = 0; r < kReads; ++r) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                const std::size_t size = 1 + static_cast<std::size_t>((state >> 17) % kMaxRead);
                // Sizes run from 1 to 8192, and the offset is kept low enough for the whole read
                // to fit. At size 8192 the highest offset is 1048576 - 8192 = 1040384, so a short
                // read here counts as wrong.
                const std::uint64_t offset = (state >> 33) % (kSize - size + 1);
                if (!read_exact_at(*file, offset, buffer.data(), size) ||
                    std::memcmp(buffer.data(), data.data() + offset, size) != 0)
                    ++wrong[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

// Reaching the end is not an error. Asking for 10 bytes at offset 7 of this 10-byte file gives 3,
// and at offset 10 or beyond gives 0, even for an offset far larger than the file.
TEST(File, ReadAtStopsAtTheEndOfTheFile) {
    TempDir dir;
    test::write_file(dir / "f", "abcdefghij");
    auto file = File::open(dir / "f", {.access = kAccessRead, .share = kShareAll});
    ASSERT_TRUE(file.ok());
    const struct {
        std::uint64_t offset;
        std::size_t size;
        std::string expected;
    } cases[] = {
        {0, 4, "abcd"}, {3, 7, "defghij"}, {7, 10, "hij"}, {10, 4, ""}, {1000, 4, ""}, {1ull << 62, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        std::string buffer(c.size, '\0');
        auto n = file->read_at(c.offset, buffer.data(), buffer.size());
        ASSERT_TRUE(n.ok()) << n.error().text();
        // Only the first *n bytes were filled in; the rest of the buffer still holds its zeros and
        // is cut off before comparing.
        EXPECT_EQ(buffer.substr(0, *n), c.expected);
    }
}

TEST(File, ErrorTextForms) {
    OsError e = os_error_from_code(2);
#ifdef _WIN32
    // The system's message (FormatMessageW, in the user's language) with the code kept.
    const std::string text = e.text();
    ASSERT_TRUE(text.ends_with(" (os error 2)")) << text;
    // The suffix " (os error 2)" has 13 characters; what remains is the message that both text
    // forms share.
    const std::string message = text.substr(0, text.size() - 13);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find('\n'), std::string::npos);
    EXPECT_EQ(e.hresult_text(), message + " (0x80070002)");
#else
    EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
    // The HRESULT form puts the system code into the low 16 bits of 0x80070000, so code 2 becomes
    // 0x80070002, off Windows too.
    EXPECT_EQ(e.hresult_text(), "No such file or directory (0x80070002)");
#endif
}

}  // namespace
}  // namespace vorpa::platform
