/*
 * Checks how directories are made under names meant to be unique, and how such names lead back to
 * their maker. A name joins a prefix, the process id and the nanoseconds since 1970, so the tests
 * pin the clock when they compare it whole. The job directory builds on this: LOCALAPPDATA fixes
 * where the installer data directory lies, create_job_dir adds a unique directory there, and the
 * returned guard removes it with its known files. The tests of ended processes start this program
 * again through RunningProcessChild.Wait, which must be linked into the same executable.
 */
#include "platform/unique_dir.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/data_dirs.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/job_dir.h"
#include "platform/system_info.h"
#include "core/path_text.h"
#include "support/child_process.h"
#include "support/host_links.h"
#include "support/fixed_clocks.h"
#include "support/local_app_data.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using test::EnvGuard;
using test::TempDir;

system_clock::time_point at_nanoseconds(std::int64_t ns) {
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::nanoseconds(ns)));
}

std::string pid_text() { return std::to_string(current_process_id()); }

// A process id that names no running process: a child of this program that has ended.
std::uint32_t ended_process_id() {
    // The id is read while the child is known to run, and wait() returns after it has exited, so
    // the caller gets an id that was real and has ended.
    auto child = test::ChildProcess::start_self("RunningProcessChild.Wait");
    EXPECT_EQ(child.wait_ready(), "up");
    const auto pid = static_cast<std::uint32_t>(child.pid());
    EXPECT_EQ(child.wait(), 0);
    return pid;
}

// Expected from both check_installer_data_dir and create_job_dir, which must name the data
// directory itself and not the target of the link.
std::string linked_data_dir_message(const fs::path& data) {
    return "安装维护目录 " + path_to_utf8(data) + " 是链接或重解析点，已停止，未做任何更改；请删除该链接后重试";
}

TEST(CreateUniqueDir, NamesPrefixProcessIdAndNanoseconds) {
    TempDir dir;
    const std::pair<std::int64_t, std::string> cases[] = {
        {1741338301000000005LL, "1741338301000000005"},  // sub-second part keeps its zeros
        {915148800123456789LL, "915148800123456789"},
        {999, "999"},                                    // less than a second after 1970
    };
    for (const auto& [ns, text] : cases) {
        test::FixedClocks clock(at_nanoseconds(ns));
        auto made = create_unique_dir(dir.path(), "job");
        ASSERT_TRUE(made.ok()) << made.error();
        // create_unique_dir puts the hyphen after the prefix itself: with process id 42 and 999
        // ns, "job" becomes job-42-999. The number is not padded, so short times give short names.
        EXPECT_EQ(*made, dir / ("job-" + pid_text() + "-" + text));
        EXPECT_TRUE(fs::is_directory(*made));
        // The bare name keeps the separator its prefix carries.
        auto name = unique_name(".vorpa-stage-");
        ASSERT_TRUE(name.ok()) << name.error();
        EXPECT_EQ(*name, ".vorpa-stage-" + pid_text() + "-" + text);
    }
}

TEST(CreateUniqueDir, ACollisionIsAnErrorNeverAReuse) {
    TempDir dir;
    // With the clock pinned and the same process id, both calls arrive at the same name, which
    // forces the collision.
    test::FixedClocks clock(at_nanoseconds(1700000000000000001LL));
    auto first = create_unique_dir(dir.path(), ".vorpa-shortcut");
    ASSERT_TRUE(first.ok()) << first.error();
    test::write_file(*first / "keep", "x");
    auto second = create_unique_dir(dir.path(), ".vorpa-shortcut");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "创建安装任务目录失败 " + os_error_from_code(test::os_codes().exists).text());
    EXPECT_EQ(test::read_file(*first / "keep"), "x");
}

TEST(CreateUniqueDir, MissingParentIsNeverCreated) {
    TempDir dir;
    // Two levels are missing, so a call that made parents would leave "missing" behind, which the
    // last check would find.
    auto made = create_unique_dir(dir / "missing" / "parent", "job");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "创建安装任务目录失败 " + os_error_from_code(test::os_codes().path_not_found).text());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST(CreateUniqueDir, ClockBefore1970IsRefusedBeforeAnythingIsCreated) {
    TempDir dir;
    // One second before the epoch would put a negative number in the name. The empty directory
    // shows that the time is checked before anything is written to disk.
    test::FixedClocks clock(system_clock::time_point(std::chrono::seconds(-1)));
    auto made = create_unique_dir(dir.path(), "job");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "second time provided was later than self");
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(CreateJobDir, LocalAppDataMessagesPassThrough) {
    // nullopt takes the variable away, while an empty text leaves it set: the two have different
    // messages. A relative path is refused like an empty one.
    const std::pair<std::optional<std::string>, const char*> cases[] = {
        {std::nullopt, "无法定位 LocalAppData"},
        {"", "LocalAppData 目录无效"},
        {"relative/dir", "LocalAppData 目录无效"},
    };
    for (const auto& [value, message] : cases) {
        EnvGuard env("LOCALAPPDATA", value);
        auto local = local_app_data_dir();
        ASSERT_FALSE(local.ok());
        EXPECT_EQ(local.error(), message);
        auto data = installer_data_dir();
        ASSERT_FALSE(data.ok());
        EXPECT_EQ(data.error(), message);
        auto job = create_job_dir();
        ASSERT_FALSE(job.ok());
        EXPECT_EQ(job.error(), message);
    }
}

TEST(CreateJobDir, InstallerDataDirMustAlreadyExist) {
    test::LocalAppData home;
    EXPECT_EQ(*installer_data_dir(), home.local / "VorpaInstaller");
    auto missing = create_job_dir();
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "创建安装任务目录失败 " + os_error_from_code(test::os_codes().path_not_found).text());
    EXPECT_FALSE(fs::exists(home.data));

    fs::create_directory(home.data);
    fs::path made;
    {
        auto job = create_job_dir();
        ASSERT_TRUE(job.ok()) << job.error();
        made = job->path();
        EXPECT_EQ(made.parent_path(), home.data);
        // The clock runs freely here, so just the start of the name is compared; rfind with
        // position 0 matches at the beginning or not at all.
        EXPECT_EQ(made.filename().string().rfind("job-" + pid_text() + "-", 0), 0u);
        EXPECT_TRUE(fs::is_directory(made));
        // Both names are among the known job files. A file with another name would keep the
        // directory alive, as the DropJobDir test shows.
        test::write_file(*job / "application.part", "package");
        test::write_file(*job / "ready", "123");
    }
    // The guard's end cleaned the known files and the directory.
    EXPECT_FALSE(fs::exists(made));
}

TEST(CreateJobDir, RefusesAnInstallerDataDirThatIsALink) {
    test::LocalAppData home;
    // Stands for a user's own folder behind the link. It must stay empty, since a job directory
    // made through the link would land here.
    const fs::path documents = home.local / "Documents";
    fs::create_directory(documents);
    VORPA_ASSERT_HOST_SYMLINK(documents, home.data);
    EXPECT_EQ(check_installer_data_dir(home.data).error(), linked_data_dir_message(home.data));
    auto job = create_job_dir();
    ASSERT_FALSE(job.ok());
    EXPECT_EQ(job.error(), linked_data_dir_message(home.data));
    EXPECT_TRUE(fs::is_empty(documents));
    // A directory of its own passes, and so does one not made yet.
    EXPECT_TRUE(check_installer_data_dir(documents).ok());
    EXPECT_TRUE(check_installer_data_dir(home.local / "missing").ok());
}

TEST(CreateJobDir, LocalAppDataItselfMayBeReachedThroughALink) {
    TempDir dir;
    fs::create_directories(dir / "profile" / "VorpaInstaller");
    // Here the link sits one level higher: local leads to profile, and VorpaInstaller inside it is
    // a real directory, so the refusal of a linked data directory does not apply.
    VORPA_ASSERT_HOST_SYMLINK(dir / "profile", dir / "local");
    EnvGuard env("LOCALAPPDATA", path_to_utf8(dir / "local"));
    auto job = create_job_dir();
    ASSERT_TRUE(job.ok()) << job.error();
    EXPECT_TRUE(fs::is_directory(dir / "profile" / "VorpaInstaller" / job->path().filename()));
}

TEST(UniqueNameProcess, OnlyTheExactShapeOfAUniqueName) {
    const std::string prefix = ".vorpa-stage-";
    // The second value is the process id read from the name, or nullopt when the name cannot have
    // come from unique_name. The largest id accepted is 4294967295, the last that fits 32 bits;
    // one more is refused instead of wrapping to 0.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {".vorpa-stage-1234-1741338301000000005", 1234u},
        {".vorpa-stage-7-0", 7u},
        {".vorpa-stage-7-999", 7u},
        {".vorpa-stage-4294967295-1", 4294967295u},
        {".vorpa-stage-4294967296-1", std::nullopt},  // beyond a process id
        {".vorpa-stage-0-5", std::nullopt},           // no process has id 0
        {".vorpa-stage-012-5", std::nullopt},         // leading zeros are never written
        {".vorpa-stage-12-05", std::nullopt},
        {".vorpa-stage-12-", std::nullopt},
        {".vorpa-stage--5", std::nullopt},
        {".vorpa-stage-12", std::nullopt},
        {".vorpa-stage-12-5-6", std::nullopt},
        {".vorpa-stage-+12-5", std::nullopt},
        {".vorpa-stage-12-5 ", std::nullopt},
        {".vorpa-stage-12-5.old", std::nullopt},
        {".VORPA-STAGE-12-5", std::nullopt},
        {"x.vorpa-stage-12-5", std::nullopt},
        {".vorpa-stage-\xEF\xBC\x91-5", std::nullopt},
        {".vorpa-stage-12-1234567890123456789012345678901234567890", std::nullopt},  // more than 128 bits
    };
    for (const auto& [name, pid] : cases) EXPECT_EQ(unique_name_process(name, prefix), pid) << name;
    EXPECT_EQ(unique_name_process(".vorpa-setup-in-progress-12-5", ".vorpa-setup-in-progress-"), 12u);
    EXPECT_EQ(unique_name_process(".vorpa-setup-in-progress-12-5", prefix), std::nullopt);
    // What unique_name makes is recognised, at any time after 1970.
    for (std::int64_t ns : {0LL, 999LL, 1741338301000000005LL}) {
        // Time 0 gives a name ending in -0: a lone zero is valid although a leading zero is not.
        test::FixedClocks clock(at_nanoseconds(ns));
        EXPECT_EQ(unique_name_process(*unique_name(prefix), prefix), current_process_id()) << ns;
    }
}

TEST(MadeByEndedProcess, OnlyNamesOfProcessesThatNoLongerRun) {
    const std::string prefix = ".vorpa-stage-";
    const std::uint32_t ended = ended_process_id();
    auto running = test::ChildProcess::start_self("RunningProcessChild.Wait");
    ASSERT_EQ(running.wait_ready(), "up");
    const auto name = [&](std::uint64_t pid) { return prefix + std::to_string(pid) + "-1741338301000000005"; };
    EXPECT_TRUE(made_by_ended_process(name(ended), prefix));
    // This id still fits 32 bits, so the name parses and the answer comes from the process lookup,
    // not from its shape.
    EXPECT_TRUE(made_by_ended_process(name(4294967292u), prefix));  // an id no process has
    EXPECT_FALSE(made_by_ended_process(name(current_process_id()), prefix));
    EXPECT_FALSE(made_by_ended_process(name(static_cast<std::uint64_t>(running.pid())), prefix));
    // The process has ended, but the suffix breaks the shape, so the answer is no: a name that
    // cannot be parsed is not taken for a leftover.
    EXPECT_FALSE(made_by_ended_process(name(ended) + ".old", prefix));
    EXPECT_FALSE(made_by_ended_process(name(ended), ".vorpa-setup-in-progress-"));
    EXPECT_EQ(running.wait(), 0);
}

TEST(DropJobDir, DeletesKnownFilesAndKeepsEverythingElse) {
    TempDir dir;
    fs::create_directory(dir / "job");
    for (auto name : JOB_DIR_FILES) test::write_file(dir / "job" / std::string(name), "x");
    test::write_file(dir / "job" / "other.txt", "mine");
    drop_job_dir(dir / "job");
    for (auto name : JOB_DIR_FILES) EXPECT_FALSE(fs::exists(dir / "job" / std::string(name))) << name;
    EXPECT_EQ(test::read_file(dir / "job" / "other.txt"), "mine");
    EXPECT_TRUE(fs::is_directory(dir / "job"));

    // Failures are ignored: a directory that is gone, or a deletion that is refused.
    drop_job_dir(dir / "gone");
    fs::create_directory(dir / "job2");
    test::write_file(dir / "job2" / "ready", "1");
    test::write_file(dir / "job2" / "desktop.lnk", "1");
    // The count runs over the names tried, not the files found: just two files exist, so deletions
    // of absent names must count for the fifth to be reached. Reordering JOB_DIR_FILES can change
    // which file this hits.
    arm_fault(FaultPoint::DeleteFile, 5);  // the fifth name, "ready"
    drop_job_dir(dir / "job2");
    clear_faults();
    EXPECT_FALSE(fs::exists(dir / "job2" / "desktop.lnk"));
    EXPECT_TRUE(fs::exists(dir / "job2" / "ready"));
    EXPECT_TRUE(fs::is_directory(dir / "job2"));
}

TEST(JobDirGuard, MovedGuardCleansUpOnce) {
    TempDir dir;
    fs::create_directory(dir / "a");
    fs::create_directory(dir / "b");
    JobDir outer;
    {
        JobDir a(dir / "a");
        // The move empties a, so its destructor at the end of the block has nothing to clean and
        // the directory outlives it.
        outer = std::move(a);
        EXPECT_TRUE(a.path().empty());
    }
    EXPECT_TRUE(fs::exists(dir / "a"));
    outer = JobDir(dir / "b");  // replacing the owned directory cleans up the old one
    EXPECT_FALSE(fs::exists(dir / "a"));
    outer.reset();
    EXPECT_FALSE(fs::exists(dir / "b"));
}

}  // namespace
}  // namespace vorpa::platform
