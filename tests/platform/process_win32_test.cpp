// The Win32 process, thread and COM services with real child processes (the test product).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <windows.h>
#include <objbase.h>

#include <atomic>

#include "core/path_text.h"
#include "core/unicode_case.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system_info.h"
#include "platform/threads.h"
#include "support/started_record.h"
#include "support/temp_dir.h"
#include "support/test_product.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::started_record;
using test::TempDir;

using test::wait_exit;

// The product runs from a folder with a blank and Chinese text in its name.
class ProcessWin32 : public test::TestProductTest {
protected:
    // The folder name applies to each test of this fixture, so every start also covers a path that
    // needs quoting and lies outside ASCII.
    ProcessWin32() : TestProductTest(u8"工作 目录") {}
};

// Windows passes a child one command line, not a list, so the arguments must be quoted on the way
// out and split again by the child. The hard case is a quoted argument that ends in a backslash:
// unless that backslash is doubled, it escapes the closing quote and the next argument is
// swallowed. An empty argument needs quotes to exist at all.
TEST_F(ProcessWin32, ArgumentsVariableAndDirectoryArriveWhole) {
    mode("ready-exit");
    const std::string ready = path_to_utf8(work / u8"就绪 文件");
    // Blanks, quotes, trailing backslashes and Chinese text survive the command line.
    const std::vector<std::string> arguments = {"--uninstall", "two words", "say \"hi\"", "C:\\dir with space\\", "",
                                                "柏舟AI 😀"};
    auto process = start_process(product, {.arguments = arguments, .working_directory = work,
                                           .added_variable = std::pair{std::string("VORPA_SETUP_READY_FILE"), ready}});
    ASSERT_TRUE(process) << process.error().text();
    EXPECT_EQ(wait_exit(*process), 0u);
    auto record = started_record(work);
    EXPECT_EQ(record["pid"], std::to_string(process->id()));
    // The record counts from arg1, so arguments[0] is compared with "arg1" and the list is shifted
    // by one.
    for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(record["arg" + std::to_string(i + 1)], arguments[i]) << i;
    EXPECT_EQ(record["ready_file_utf8"], ready);
    // Compared in lower case, since Windows may report the same directory with different letter
    // case.
    EXPECT_EQ(unicode_lower(record["cwd_utf8"]), unicode_lower(path_to_utf8(work)));
    EXPECT_EQ(test::read_file(path_from_utf8(ready)), std::to_string(process->id()));
}

TEST_F(ProcessWin32, ExitCodesAreWholeAndACrashGivesItsStatus) {
    // A Windows exit code has 32 bits, so the crash status 0xC0000005 must arrive uncut.
    for (const auto& [m, code] : {std::pair{std::string("exit-0"), 0u}, std::pair{std::string("exit-7"), 7u},
                                  std::pair{std::string("exit-255"), 255u}, std::pair{std::string("crash"), 0xC0000005u}}) {
        mode(m);
        auto process = start_process(product, {.working_directory = work});
        ASSERT_TRUE(process) << process.error().text();
        EXPECT_EQ(wait_exit(*process), code) << m;
    }
}

TEST_F(ProcessWin32, RunsWhileHeldAndInheritsNoHandle) {
    mode("never");
    test::write_file(work / "hold", "");
    // Opened for writing and shared with nobody, before the child starts, so that a leaked copy of
    // the handle would have an effect that can be seen.
    auto held = File::open(dir / "held.txt", {.access = kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateNew});
    ASSERT_TRUE(held);
    auto process = start_process(product, {.working_directory = work});
    ASSERT_TRUE(process) << process.error().text();
    auto running = process->try_wait();
    ASSERT_TRUE(running);
    EXPECT_FALSE(*running);
    // Had the child inherited the exclusive handle, the file would stay locked after we close ours.
    ASSERT_TRUE(held->close());
    // The child is still running at this point, held by the "hold" file. That makes the reopening
    // meaningful: after the child's end a leaked handle would be gone as well.
    auto again = File::open(dir / "held.txt", {.access = kAccessWrite, .share = kShareNone});
    EXPECT_TRUE(again.ok()) << again.error().text();
    // Removing the file lets the child finish by itself, and it then exits with 0.
    fs::remove(work / "hold");
    EXPECT_EQ(wait_exit(*process), 0u);
}

TEST_F(ProcessWin32, MissingProgramOrDirectoryIsAnError) {
    EXPECT_TRUE(start_process(work / "missing.exe", {}).error().not_found());
    // Here only the failure is checked, not its kind, whereas the missing program above must read
    // as not found.
    auto no_dir = start_process(product, {.working_directory = dir / "missing"});
    ASSERT_FALSE(no_dir.ok());
}

TEST_F(ProcessWin32, InstallerStartsFromItsOpenHandle) {
    mode("exit-5");
    // This handle stays open across the start and shares reading only, so the program has to be
    // startable while it is held in this way.
    auto installer = File::open(product, {.access = kAccessRead, .share = kShareRead});
    ASSERT_TRUE(installer);
    auto process = start_installer(*installer, {.working_directory = work});
    ASSERT_TRUE(process) << process.error().text();
    // The code 5 comes from the mode set above and shows that the product itself ran, with no
    // runner in between.
    EXPECT_EQ(wait_exit(*process), 5u);
}

TEST(ThreadsWin32, NamesAreKeptWholeAndSpawnedThreadsNameThemselves) {
    // 30 characters, well beyond the 15 bytes that Linux keeps, and expected back uncut.
    set_current_thread_name("vorpa-setup-a-long-thread-name");
    EXPECT_EQ(current_thread_name(), "vorpa-setup-a-long-thread-name");
    std::string seen;
    // Set after the name is stored. The atomic store makes the name visible to the loop below, so
    // it can be read without a lock once the flag is true, and the loop keeps the captured locals
    // alive until then.
    std::atomic<bool> done{false};
    ASSERT_TRUE(spawn_detached_thread("柏舟-worker", [&] {
        seen = current_thread_name();
        done = true;
    }));
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(seen, "柏舟-worker");
}

TEST(ComWin32, ApartmentInitialisationsPairAndAnotherModelIsReported) {
    // COM apartments belong to a thread. Each case runs on a new thread, so neither sees the
    // other's state nor changes that of the test's main thread.
    std::thread([] {
        auto first = com_initialize_apartment();
        ASSERT_TRUE(first);
        EXPECT_TRUE(*first);
        auto second = com_initialize_apartment();
        ASSERT_TRUE(second);
        // A repeated initialisation of the same kind also counts and must be paired: two calls
        // give a count of 2 and need two com_uninitialize calls to return to 0.
        EXPECT_TRUE(*second);
        EXPECT_EQ(com_initialisations_on_this_thread(), 2);
        com_uninitialize();
        com_uninitialize();
        EXPECT_EQ(com_initialisations_on_this_thread(), 0);
    }).join();
    std::thread([] {
        // A thread already in the multithreaded apartment: no second initialisation to pair.
        ASSERT_EQ(CoInitializeEx(nullptr, 0x0 /* COINIT_MULTITHREADED */), 0);
        auto other = com_initialize_apartment();
        ASSERT_TRUE(other);
        // The call itself succeeds, but false tells the caller that nothing was initialised. It
        // must not call com_uninitialize then, as that would end an initialisation somebody else
        // made.
        EXPECT_FALSE(*other);
        EXPECT_EQ(com_initialisations_on_this_thread(), 0);
        // Pairs the direct CoInitializeEx of this thread, which the count above does not include.
        CoUninitialize();
    }).join();
}

TEST(ProcessListWin32, ListsThisProcessWithItsImage) {
    auto list = list_process_images();
    ASSERT_TRUE(list) << list.error().text();
    auto self = current_executable_path();
    ASSERT_TRUE(self);
    bool found = false;
    for (const ProcessImage& p : *list) {
        // The list covers other processes too; only the entry with this process's id has values
        // known to the test.
        if (p.pid != current_process_id()) continue;
        found = true;
        EXPECT_EQ(p.exe_name, path_to_utf8(self->filename()));
        // The path is optional in an entry, so its presence is asserted before it is read below.
        ASSERT_TRUE(p.image_path);
        EXPECT_EQ(unicode_lower(path_to_utf8(*p.image_path)), unicode_lower(path_to_utf8(*self)));
    }
    // Without this check the test would pass when the list lacks this process, because the loop
    // would then compare nothing.
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vorpa::platform
