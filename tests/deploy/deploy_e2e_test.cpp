// Install, repair and uninstall through run_task, against a loopback HTTPS release service with
// a real package of the test product, in a temporary user environment.
#include <gtest/gtest.h>

#include "core/path_text.h"
#include "deploy/release_service.h"
#include "platform/process.h"

namespace vorpa::deploy {
namespace {

using namespace test_support;
using test::read_file;
using test::write_file;

TEST(DeployEndToEnd, InstallRepairUpgradeAndUninstall) {
    ReleaseService s;
    const fs::path dir = s.d.fresh;

    s.offer("1.0.0");
    RecordingReporter first;
    TaskResult installed = s.run(TaskKind::InstallOrRepair, first);
    ASSERT_FALSE(installed.is_error()) << installed.as_error();
    EXPECT_EQ(installed.as_outcome().code, OutcomeCode::AppOpened) << installed.as_outcome().message;
    EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes("1.0.0"));
    EXPECT_EQ(digest_of_file(dir / "uninstall.exe"), digest_of_file(*platform::current_executable_path()));
    EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), "1.0.0");
    EXPECT_TRUE(fs::exists(s.d.env.start_menu_link()));
    EXPECT_TRUE(reported(first, ProgressStage::Deploy));
    EXPECT_TRUE(reported(first, ProgressStage::Launch));

    // Repair: a changed program file comes back, the user's file stays.
    write_file(dir / "resources/c.txt", "damaged");
    write_file(dir / "resources/user.txt", "mine");
    RecordingReporter repair;
    TaskResult repaired = s.run(TaskKind::InstallOrRepair, repair);
    ASSERT_FALSE(repaired.is_error()) << repaired.as_error();
    EXPECT_EQ(read_file(dir / "resources/c.txt"), "text of 1.0.0");
    EXPECT_EQ(read_file(dir / "resources/user.txt"), "mine");

    // A newer release.
    s.offer("1.1.0");
    RecordingReporter upgrade;
    TaskResult upgraded = s.run(TaskKind::InstallOrRepair, upgrade);
    ASSERT_FALSE(upgraded.is_error()) << upgraded.as_error();
    EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes("1.1.0"));
    EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), "1.1.0");

    // Uninstall: the program goes, the user's file and data directory stay.
    const fs::path user_data = s.d.env.local / "Vorpa";
    fs::create_directories(user_data);
    write_file(user_data / "recording.wav", "rec");
    RecordingReporter removal;
    TaskResult removed = s.run(TaskKind::Uninstall, removal);
    ASSERT_FALSE(removed.is_error()) << removed.as_error();
    EXPECT_EQ(removed.as_outcome(), (TaskOutcome{"已卸载受管程序文件，录音和设置已保留", OutcomeCode::Done}));
    EXPECT_FALSE(fs::exists(dir / "vorpa.exe"));
    EXPECT_FALSE(fs::exists(dir / "uninstall.exe"));
    EXPECT_FALSE(fs::exists(dir / "resources/update"));
    EXPECT_EQ(read_file(dir / "resources/user.txt"), "mine");
    EXPECT_EQ(read_file(user_data / "recording.wav"), "rec");
    EXPECT_FALSE(key_exists(kSetupKey));
    EXPECT_FALSE(fs::exists(s.d.env.start_menu_link()));
    EXPECT_FALSE(fs::exists(s.d.env.desktop_link()));
    ASSERT_FALSE(removal.reports.empty());
    EXPECT_EQ(removal.reports.back().message, "正在卸载 Vorpa，用户数据会保留");
}

// A folder typed with a final separator (or a doubled one, or a "." name) is the same folder: a
// first install creates it and publishes into it, and every later task finds it.
TEST(DeployEndToEnd, ADirectoryTypedWithAFinalSeparatorIsInstalledAndFoundAgain) {
    const std::vector<std::string> suffixes = {"/", "//", "/.", "/./"};
    for (const std::string& suffix : suffixes) {
        SCOPED_TRACE(suffix);
        ReleaseService s;
        const fs::path dir = s.d.fresh;
        const fs::path typed = fs::path(path_to_utf8(dir) + suffix);
        auto run = [&](TaskKind kind) {
            CancelState cancel;
            RecordingReporter reporter;
            return run_task(TaskRequest{typed, kind}, cancel, reporter);
        };

        s.offer("1.0.0");
        TaskResult installed = run(TaskKind::InstallOrRepair);
        ASSERT_FALSE(installed.is_error()) << installed.as_error();
        EXPECT_EQ(installed.as_outcome().code, OutcomeCode::AppOpened) << installed.as_outcome().message;
        EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes("1.0.0"));
        EXPECT_FALSE(fs::exists(dir / ".vorpa-setup-in-progress"));
        EXPECT_EQ(query_text(kSetupKey, "InstallLocation"), path_to_utf8(dir));
        // Nothing but the install directory in its parent: no staging directory left behind.
        std::vector<fs::path> siblings;
        for (const auto& entry : fs::directory_iterator(dir.parent_path())) siblings.push_back(entry.path());
        EXPECT_EQ(siblings, std::vector<fs::path>{dir});

        // The same spelling repairs and uninstalls the installation that it created.
        write_file(dir / "resources/c.txt", "damaged");
        TaskResult repaired = run(TaskKind::InstallOrRepair);
        ASSERT_FALSE(repaired.is_error()) << repaired.as_error();
        EXPECT_EQ(read_file(dir / "resources/c.txt"), "text of 1.0.0");
        TaskResult removed = run(TaskKind::Uninstall);
        ASSERT_FALSE(removed.is_error()) << removed.as_error();
        EXPECT_EQ(removed.as_outcome().code, OutcomeCode::Done) << removed.as_outcome().message;
        EXPECT_FALSE(fs::exists(dir / "vorpa.exe"));
        EXPECT_FALSE(key_exists(kSetupKey));
    }
}

// Releases that would fail only after the point of no return, or leave an installation that no
// repair or uninstall accepts, are refused at the manifest: nothing is downloaded or changed.
TEST(DeployEndToEnd, HostileFileListsAreRefusedBeforeTheDownload) {
    struct Case {
        std::vector<test::ZipTestEntry> extra;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{{.name = "resources/stra\xC3\x9F" "e.dat", .data = "a"}, {.name = "resources/strasse.dat", .data = "b"}},
         "发布文件条目无效 resources/strasse.dat"},
        {{{.name = "resources/update/update.exe.new", .data = "pending"}},
         "发布文件条目无效 resources/update/update.exe.new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ReleaseService s;
        const fs::path dir = s.d.fresh;
        // A repair of an installation: every file and the registration stay as they are.
        s.offer("1.0.0");
        RecordingReporter first;
        TaskResult installed = s.run(TaskKind::InstallOrRepair, first);
        ASSERT_FALSE(installed.is_error()) << installed.as_error();
        const std::size_t downloads = s.server->request_count(kPackagePath);
        const UserState before = user_state(s.d.env, dir);

        s.offer("1.1.0", c.extra);
        RecordingReporter reporter;
        TaskResult refused = s.run(TaskKind::InstallOrRepair, reporter);
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.as_error(), c.message);
        EXPECT_EQ(s.server->request_count(kPackagePath), downloads) << "the package was downloaded";
        EXPECT_FALSE(reported(reporter, ProgressStage::Download));
        EXPECT_EQ(user_state(s.d.env, dir), before);

        // The installation is still repaired and uninstalled as before.
        s.offer("1.0.0");
        RecordingReporter repair;
        TaskResult repaired = s.run(TaskKind::InstallOrRepair, repair);
        EXPECT_FALSE(repaired.is_error()) << repaired.as_error();
        RecordingReporter removal;
        TaskResult removed = s.run(TaskKind::Uninstall, removal);
        EXPECT_FALSE(removed.is_error()) << removed.as_error();
    }
}

}  // namespace
}  // namespace vorpa::deploy
