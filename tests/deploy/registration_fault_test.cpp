// Every registry or file change of a registration fails in turn; the rollback from the snapshot
// must put the registry store, the shortcuts and the owned-files list back byte for byte, and
// leave the maintenance copy either as it was or as the complete new copy.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <memory>

#include "core/path_text.h"
#include "deploy/registration_fixture.h"
#include "deploy/registration_state.h"
#include "deploy/registration_writer.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_attributes.h"

namespace vorpa::deploy {
namespace {

using platform::FaultPoint;
using namespace test_support;

const Manifest kRelease = manifest_of("2.0.0", {"vorpa.exe", "resources/app.asar", "resources/update/update.exe"});

struct State {
    std::string hive;
    Tree start_menu, desktop, install, data_dir;
    std::string maintenance_copy;
};

// Work directories of a clean-up that an injected deletion failure left behind; their clean-up
// ignores failures by design, so they may stay only in that case.
bool is_work_dir_leftover(const std::string& relative) {
    return relative.starts_with(".vorpa-shortcut-") || relative.starts_with("job-");
}

Tree without(Tree tree, const std::function<bool(const std::string&)>& drop) {
    std::erase_if(tree, [&](const auto& entry) { return drop(entry.first); });
    return tree;
}

State capture(const UserEnvironment& env) {
    State state;
    state.hive = env.registry_contents();
    state.start_menu = tree_of(env.programs);
    state.desktop = tree_of(env.desktop);
    state.install = tree_of(env.install);
    // The log grows; the maintenance copy is compared on its own.
    auto top = tree_of(env.data_dir);
    state.data_dir = without(top, [](const std::string& rel) { return rel == "install.log" || rel == "VorpaSetup.exe"; });
    state.maintenance_copy = top.count("VorpaSetup.exe") ? top["VorpaSetup.exe"] : "<none>";
    return state;
}

struct Scenario {
    const char* name;
    std::function<void(UserEnvironment&)> prepare;
};

// The state before: an unrelated key first, then this product's keys; the legacy keys come last
// in the store, where a rollback that recreates them puts them again.
const Scenario kScenarios[] = {
    {"first install over an old copy and a legacy key",
     [](UserEnvironment& env) {
         set_text(create_key("Software\\Other"), "Keep", "me");
         write_file(env.maintenance_copy(), "older installer");
         set_text(create_key(std::string(kUninstallRoot) + "\\com.baizhou.vorpa"), "InstallLocation", path_to_utf8(env.install));
     }},
    {"taking over an abandoned registration with a read-only copy",
     [](UserEnvironment& env) {
         const fs::path old = env.root / "Old";
         fs::create_directories(old);
         auto key = create_key(kSetupKey);
         for (const char* name : {"DisplayName", "DisplayVersion", "DisplayIcon", "UninstallString", "Publisher"})
             set_text(key, name, std::string("old ") + name);
         set_text(key, "InstallLocation", path_to_utf8(old));
         ASSERT_TRUE(key.set_value("UninstallEntrySha256", platform::registry_dword_value(3)).ok());
         set_text(key, "StartMenuShortcut", path_to_utf8(env.start_menu_link()));
         set_text(key, "DesktopShortcut", path_to_utf8(env.desktop_link()));
         write_link(env.start_menu_link(), old);
         write_link(env.desktop_link(), old);
         write_file(env.owned_list(), "{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1.0.0\",\"paths\":[\"resources/gone\"]}");
         write_file(env.maintenance_copy(), "read-only installer");
         ASSERT_TRUE(platform::set_read_only_attribute(env.maintenance_copy(), true).ok());
         set_text(create_key(std::string(kUninstallRoot) + "\\柏舟AI"), "InstallLocation", path_to_utf8(env.install));
     }},
    {"repair started from the maintenance copy",
     [](UserEnvironment& env) {
         ASSERT_TRUE(test::make_symlink(*platform::current_executable_path(), env.maintenance_copy()));
         auto key = create_key(kSetupKey);
         set_text(key, "InstallLocation", path_to_utf8(env.install));
         set_text(key, "StartMenuShortcut", path_to_utf8(env.programs / u8"柏舟AI (Vorpa).lnk"));
         write_link(env.programs / u8"柏舟AI (Vorpa).lnk", env.install);
         write_link(env.start_menu_link(), env.root / "Other");
         write_file(env.owned_list(), "{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1.0.0\",\"paths\":[\"vorpa.exe\"]}");
     }},
};

constexpr FaultPoint kPoints[] = {
    FaultPoint::RegistryWrite, FaultPoint::CreateFile, FaultPoint::Write,  FaultPoint::Flush,
    FaultPoint::Rename,        FaultPoint::DeleteFile, FaultPoint::CreateDirectory, FaultPoint::RemoveDirectory,
    FaultPoint::Copy,
};

struct Attempt {
    std::unique_ptr<UserEnvironment> env = std::make_unique<UserEnvironment>();
    TempDir transaction;
    fs::path uninstall_program = env->root / "uninstall.exe";
    RegistrationSnapshot snapshot;
    State before;

    explicit Attempt(const Scenario& scenario) {
        scenario.prepare(*env);
        write_file(uninstall_program, "the installer as uninstall.exe");
        auto read = read_registration_state(env->install, true);
        EXPECT_TRUE(read.ok()) << scenario.name << ": " << (read.ok() ? "" : read.error());
        if (!read.ok()) return;
        snapshot = std::move(*read);
        EXPECT_TRUE(write_registration_snapshot(snapshot, transaction.path()).ok());
        before = capture(*env);
    }
    Status write() { return write_registration(snapshot, kRelease, uninstall_program); }
};

void sweep(const Scenario& scenario) {
    // Every attempt copies the whole test executable as the maintenance copy, and every registry
    // change is flushed; on a disk that flush also writes out the copy. A memory file system,
    // where there is one, keeps the hundreds of attempts quick.
    std::optional<EnvGuard> memory_tmp;
    if (fs::is_directory("/dev/shm")) memory_tmp.emplace("TMPDIR", "/dev/shm");
    const std::string new_copy_mode = test::writable_copy_permission_text(*platform::current_executable_path());
    const std::string new_copy = "file " + new_copy_mode + " " + digest_of_file(*platform::current_executable_path());
    int failures_seen = 0;
    // A clean run tells how many calls of each kind a registration makes.
    std::map<FaultPoint, int> counts;
    {
        Attempt run(scenario);
        platform::clear_faults();
        ASSERT_TRUE(run.write().ok()) << scenario.name;
        for (FaultPoint point : kPoints) counts[point] = platform::fault_point_calls(point);
        ASSERT_GT(counts[FaultPoint::RegistryWrite], 8) << scenario.name;
    }
    for (FaultPoint point : kPoints) {
        for (int k = 1; k <= counts[point]; ++k) {
            SCOPED_TRACE(fmt::format("{}: fault {} at call {}", scenario.name, static_cast<int>(point), k));
            Attempt run(scenario);
            platform::arm_fault(point, k);
            auto written = run.write();
            platform::clear_faults();
            if (!written.ok()) ++failures_seen;
            // Also after a registration that got through (a failure its step may ignore),
            // the caller may still have to roll back; either way everything comes back.
            auto restored = restore_registration(run.snapshot);
            ASSERT_TRUE(restored.ok()) << restored.error() << " after " << (written.ok() ? "<ok>" : written.error());

            State after = capture(*run.env);
            EXPECT_EQ(after.hive, run.before.hive);
            EXPECT_EQ(after.install, run.before.install);
            const bool cleanup_may_fail = point == FaultPoint::DeleteFile || point == FaultPoint::RemoveDirectory;
            auto drop = [&](const std::string& rel) { return cleanup_may_fail && is_work_dir_leftover(rel); };
            EXPECT_EQ(without(after.start_menu, drop), run.before.start_menu);
            EXPECT_EQ(without(after.desktop, drop), run.before.desktop);
            EXPECT_EQ(without(after.data_dir, drop), run.before.data_dir);
            // The rollback keeps a newer maintenance copy; it is never a partial one.
            EXPECT_TRUE(after.maintenance_copy == run.before.maintenance_copy || after.maintenance_copy == new_copy)
                << after.maintenance_copy.substr(0, 40);
        }
    }
    EXPECT_GT(failures_seen, 10);
}

TEST(RegistrationFaultSweep, FirstInstall) { sweep(kScenarios[0]); }
TEST(RegistrationFaultSweep, TakingOverAnAbandonedRegistration) { sweep(kScenarios[1]); }
TEST(RegistrationFaultSweep, RepairFromTheMaintenanceCopy) {
    {
        // The scenario runs from the maintenance copy as a link to this program.
        TempDir probe;
        VORPA_ASSERT_SYMLINK(*platform::current_executable_path(), probe / "VorpaSetup.exe");
    }
    sweep(kScenarios[2]);
}

}  // namespace
}  // namespace vorpa::deploy
