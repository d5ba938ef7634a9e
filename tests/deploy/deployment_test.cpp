// Deployment of real packages into new and existing directories, repair, upgrade and uninstall,
// through the flows themselves against the registry stand-in and temporary user folders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <sstream>

#include "core/path_text.h"
#include "deploy/deployment_fixture.h"
#include "deploy/target_checks.h"
#include "platform/fault_injection.h"
#include "platform/file_attributes.h"
#include "platform/path_checks.h"
#include "platform/file.h"
#include "support/child_process.h"
#include "support/host_links.h"
#include "support/links.h"
#include "transaction/install_transaction.h"
#include "transaction/step_list.h"

namespace vorpa::deploy {
namespace {

using namespace test_support;
using test::read_file;
using test::write_file;

fs::path installer_path() { return *platform::current_executable_path(); }

std::vector<std::string> stage_dirs(const fs::path& parent) {
    std::vector<std::string> found;
    if (!fs::exists(parent)) return found;
    for (const auto& entry : fs::directory_iterator(parent))
        if (path_to_utf8(entry.path().filename()).starts_with(".vorpa-stage-")) found.push_back(path_to_utf8(entry.path()));
    return found;
}

// The rename that publishes a first install: after the staging transaction's marker and the
// published directory's marker have been moved into place.
constexpr int kPublicationMove = 3;

void expect_installed(const DeployEnv& d, const fs::path& dir, const TestRelease& release) {
    EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes(release.manifest.version));
    EXPECT_EQ(read_file(dir / "resources/c.txt"), "text of " + release.manifest.version);
    EXPECT_EQ(read_file(dir / "resources/update/update.exe"), "updater " + release.manifest.version);
    EXPECT_FALSE(fs::exists(dir / ".vorpa-setup-in-progress"));
    EXPECT_EQ(query_text(kSetupKey, "InstallLocation"), path_to_utf8(dir));
    EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), release.manifest.version);
    EXPECT_TRUE(fs::exists(dir / ".vorpa-install-owned.json"));
    EXPECT_TRUE(fs::exists(d.env.start_menu_link()));
    EXPECT_TRUE(fs::exists(d.env.desktop_link()));
    EXPECT_TRUE(stage_dirs(dir.parent_path()).empty());
}

TEST(Deployment, AFirstInstallIsStagedBesideTheDirectoryAndPublished) {
    DeployEnv d;
    const TestRelease release = make_release("1.0.0");
    auto deployed = d.deploy(d.fresh, release);
    ASSERT_TRUE(deployed.ok()) << deployed.error();
    expect_installed(d, d.fresh, release);
    EXPECT_EQ(digest_of_file(d.fresh / "uninstall.exe"), digest_of_file(installer_path()));
    EXPECT_EQ(query_text(kSetupKey, "UninstallEntrySha256"), digest_of_file(installer_path()));
    // The staging transaction committed, then the publication recorded its progress.
    const auto states = d.last_journal_states();
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(states.end() - 3, states.end()),
              (std::vector<std::string>{"committed", "published_pending_registration", "registration_committed"}))
        << testing::PrintToString(d.journals());
    EXPECT_TRUE(fs::exists(d.journals().back().parent_path() / "registration-before.json"));
}

TEST(Deployment, AnEmptyExistingDirectoryIsDeployedInPlace) {
    DeployEnv d;
    write_file(d.env.install / ".vorpa-updater-transaction.lock", "");
    const TestRelease release = make_release("1.0.0");
    auto deployed = d.deploy(d.env.install, release);
    ASSERT_TRUE(deployed.ok()) << deployed.error();
    expect_installed(d, d.env.install, release);
    EXPECT_EQ(d.last_journal_states().back(), "committed");
}

TEST(Deployment, RepairRestoresChangedFilesAndKeepsTheUsersFiles) {
    DeployEnv d;
    const TestRelease release = make_release("1.0.0");
    ASSERT_TRUE(d.deploy(d.fresh, release).ok());
    write_file(d.fresh / "resources/c.txt", "damaged");
    fs::remove(d.fresh / "resources/update/update.exe");
    write_file(d.fresh / "resources/user-notes.txt", "mine");
    auto repaired = d.deploy(d.fresh, release);
    ASSERT_TRUE(repaired.ok()) << repaired.error();
    expect_installed(d, d.fresh, release);
    EXPECT_EQ(read_file(d.fresh / "resources/user-notes.txt"), "mine");
}

TEST(Deployment, ANewerReleaseReplacesTheProgramAndItsRecord) {
    DeployEnv d;
    ASSERT_TRUE(d.deploy(d.fresh, make_release("1.0.0")).ok());
    const TestRelease newer = make_release("1.1.0", {{.name = "resources/new.dll", .data = "new"}});
    auto upgraded = d.deploy(d.fresh, newer);
    ASSERT_TRUE(upgraded.ok()) << upgraded.error();
    expect_installed(d, d.fresh, newer);
    EXPECT_EQ(read_file(d.fresh / "resources/new.dll"), "new");
    EXPECT_NE(read_file(d.fresh / ".vorpa-install-owned.json").find("\"1.1.0\""), std::string::npos);
    // An older release after that is refused before anything changes.
    const UserState before = user_state(d.env, d.fresh);
    auto older = d.deploy(d.fresh, make_release("1.0.0"));
    ASSERT_FALSE(older.ok());
    EXPECT_NE(older.error().find("本机版本已变化，请保留当前安装。恢复资料在 "), std::string::npos) << older.error();
    EXPECT_EQ(user_state(d.env, d.fresh), before);
}

// The check in place ranks versions as the check before the download does: build metadata is
// the final tie-break, and no build metadata ranks below any.
TEST(Deployment, TheVersionCheckInPlaceBreaksTiesByBuildMetadata) {
    DeployEnv d;
    ASSERT_TRUE(d.deploy(d.fresh, make_release("1.0.0+b2")).ok());
    for (const char* lower : {"1.0.0+b1", "1.0.0", "1.0.0+a9"}) {
        SCOPED_TRACE(lower);
        const UserState before = user_state(d.env, d.fresh);
        auto refused = d.deploy(d.fresh, make_release(lower));
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(refused.error().starts_with("本机版本已变化，请保留当前安装。恢复资料在 ")) << refused.error();
        EXPECT_EQ(user_state(d.env, d.fresh), before);
    }
    for (const char* accepted : {"1.0.0+b2", "1.0.0+b3"}) {
        SCOPED_TRACE(accepted);
        const TestRelease release = make_release(accepted);
        auto deployed = d.deploy(d.fresh, release);
        ASSERT_TRUE(deployed.ok()) << deployed.error();
        expect_installed(d, d.fresh, release);
    }
}

TEST(Deployment, AnUpgradeOverAReadOnlyFileIsRefusedAndRolledBack) {
    // As on Windows for every user, root included: the read-only file is not overwritten, and
    // the files written before it are put back.
    VORPA_SKIP_UNDER_WINE("read-only-as-root");
    DeployEnv d;
    ASSERT_TRUE(d.deploy(d.fresh, make_release("1.0.0")).ok());
    ASSERT_TRUE(platform::set_read_only_attribute(d.fresh / "resources/c.txt", true).ok());
    const UserState before = user_state(d.env, d.fresh);
    auto upgraded = d.deploy(d.fresh, make_release("1.1.0"));
    ASSERT_FALSE(upgraded.ok());
    const fs::path target = *platform::canonical_path(d.fresh) / "resources/c.txt";
    EXPECT_EQ(upgraded.error().rfind("更新失败，已回退所有已修改文件: 打开目标 " + path_to_utf8(target) + ": " +
                                         platform::os_error_from_code(EACCES).text() + "。恢复资料在 ",
                                     0),
              0u)
        << upgraded.error();
    EXPECT_EQ(user_state(d.env, d.fresh), before);
    EXPECT_EQ(read_file(d.fresh / "vorpa.exe"), product_bytes("1.0.0"));
    EXPECT_EQ(d.last_journal_states().back(), "rolled_back");
    EXPECT_TRUE(check_missing_install_marker(d.fresh).ok());
}

TEST(Deployment, AForeignUninstallProgramStaysAndIsNotRegistered) {
    DeployEnv d;
    ASSERT_TRUE(d.deploy(d.env.install, make_release("1.0.0")).ok());
    write_file(d.env.install / "uninstall.exe", "someone else's");
    auto repaired = d.deploy(d.env.install, make_release("1.0.0"));
    ASSERT_TRUE(repaired.ok()) << repaired.error();
    EXPECT_EQ(read_file(d.env.install / "uninstall.exe"), "someone else's");
    EXPECT_EQ(query_text(kSetupKey, "UninstallEntrySha256"), "");
    EXPECT_NE(read_file(d.env.data_dir / "install.log").find("安装目录已存在其他 uninstall.exe，已保留；可从 Windows 设置卸载 Vorpa。"),
              std::string::npos);
    // The uninstall leaves it too.
    auto removed = d.uninstall(d.env.install);
    ASSERT_FALSE(removed.is_error()) << removed.as_error();
    EXPECT_EQ(read_file(d.env.install / "uninstall.exe"), "someone else's");
    EXPECT_FALSE(fs::exists(d.env.install / "vorpa.exe"));
}

TEST(Deployment, APackageThatBringsItsOwnUninstallProgramIsRefused) {
    DeployEnv d;
    auto refused = d.deploy(d.fresh, make_release("1.0.0", {{.name = "UNINSTALL.EXE", .data = "x"}}));
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("程序包与安装器的卸载入口冲突。恢复资料在 "), std::string::npos) << refused.error();
    EXPECT_FALSE(fs::exists(d.fresh));
    EXPECT_TRUE(stage_dirs(d.fresh.parent_path()).empty());
    EXPECT_FALSE(key_exists(kSetupKey));
}

TEST(Deployment, APendingUpdateStopsARepair) {
    DeployEnv d;
    const TestRelease release = make_release("1.0.0");
    ASSERT_TRUE(d.deploy(d.fresh, release).ok());
    write_file(d.fresh / "resources/update/update.exe.new", "pending");
    write_file(d.fresh / "resources/c.txt", "damaged");
    const UserState before = user_state(d.env, d.fresh);
    auto refused = d.deploy(d.fresh, release);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("此目录还有待应用的更新，请先打开现有 Vorpa 完成更新后再修复。恢复资料在 "),
              std::string::npos);
    EXPECT_EQ(user_state(d.env, d.fresh), before);
}

TEST(Deployment, AFailedPublicationMoveDropsTheStage) {
    DeployEnv d;
    // The third rename of a first install is the publication's move onto the target name (the
    // first two move the recovery markers of the staging transaction and of the publication
    // into place).
    platform::arm_fault(platform::FaultPoint::Rename, kPublicationMove);
    auto failed = d.deploy(d.fresh, make_release("1.0.0"));
    platform::clear_faults();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().rfind("发布安装目录失败 ", 0), 0u) << failed.error();
    EXPECT_FALSE(fs::exists(d.fresh));
    EXPECT_TRUE(stage_dirs(d.fresh.parent_path()).empty());
    EXPECT_FALSE(key_exists(kSetupKey));
    EXPECT_EQ(d.last_journal_states().back(), "committed");
}

TEST(Deployment, AFailedRegistrationAfterThePublicationMovesTheDirectoryBack) {
    DeployEnv d;
    // With the Uninstall key in place, the first registry change is the registration's, after
    // the publication.
    create_key(kUninstallRoot);
    platform::arm_fault(platform::FaultPoint::RegistryWrite, 2);
    auto failed = d.deploy(d.fresh, make_release("1.0.0"));
    platform::clear_faults();
    ASSERT_FALSE(failed.ok());
    EXPECT_NE(failed.error().find("。恢复资料在 "), std::string::npos) << failed.error();
    EXPECT_FALSE(fs::exists(d.fresh));
    EXPECT_TRUE(stage_dirs(d.fresh.parent_path()).empty());
    EXPECT_TRUE(fs::exists(d.fresh.parent_path())) << "created parents stay";
    EXPECT_FALSE(key_exists(kSetupKey));
    ASSERT_FALSE(d.last_journal_states().empty());
    EXPECT_EQ(d.last_journal_states().back(), "publication_rolled_back");
}

// The last JSON record of the newest journal, parsed.
nlohmann::json last_journal_record(const DeployEnv& d) {
    std::istringstream in(read_file(d.journals().back()));
    std::string last;
    for (std::string line; std::getline(in, line);) last = line;
    return nlohmann::json::parse(last);
}

// The transaction directory as messages and the marker name it.
std::string transaction_dir_of(const DeployEnv& d) {
    return platform::canonical_path(d.journals().back().parent_path())->string();
}

TEST(Deployment, ARegistrationFailureWhoseUndoFailsTooKeepsTheMarkerAndSaysBoth) {
    // The registration fails (its first registry change), and then a second call on the way
    // back fails as well: restoring the registration, or moving the published directory back.
    const std::string io = platform::os_error_from_code(5).text();
    const std::string registration = "登记安装失败 " + io;
    const std::string restore = "安装登记恢复未完成 " + io;
    const std::string move_back = "发布安装目录失败 " + platform::os_error_from_code(5).hresult_text();
    struct Case {
        const char* name;
        bool installed;                    // an upgrade in place, else a first install (published)
        platform::FaultPoint second;       // the kind of call that fails after the registration
        std::string message;               // before the recovery suffix
        std::string state;                 // the journal's last record
        std::string journal_error;         // its "error"
        bool registered_before;            // the registration, as the failed restore leaves it
    };
    const std::vector<Case> cases = {
        {"in place, restore fails", true, platform::FaultPoint::RegistryWrite,
         "更新失败，已回退所有已修改文件: " + registration + "。" + restore, "registration_recovery_required", restore, true},
        {"published, restore fails", false, platform::FaultPoint::RegistryWrite, registration + "。" + restore,
         "registration_recovery_required", restore, false},
        {"published, moving back fails", false, platform::FaultPoint::Rename,
         registration + "。无法撤销新安装目录，" + move_back, "publication_recovery_required", move_back, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeployEnv d;
        if (c.installed) {
            ASSERT_TRUE(d.deploy(d.fresh, make_release("1.0.0")).ok());
        }
        // The first registry change is the store's creation of the Uninstall key (already
        // there); the second is the registration's.
        platform::arm_fault(platform::FaultPoint::RegistryWrite, 2);
        platform::arm_fault_after_failure(c.second, 1);
        auto failed = d.deploy(d.fresh, make_release(c.installed ? "1.1.0" : "1.0.0"));
        platform::clear_faults();
        ASSERT_FALSE(failed.ok());
        const std::string dir = transaction_dir_of(d);
        EXPECT_EQ(failed.error(), c.message + "。恢复资料在 " + dir);

        const nlohmann::json record = last_journal_record(d);
        EXPECT_EQ(record["state"], c.state);
        EXPECT_EQ(record["error"], c.journal_error);
        // The directory stays (rolled back in place, or published) with its marker, which names
        // the transaction and refuses the next task.
        EXPECT_EQ(read_file(d.fresh / ".vorpa-setup-in-progress"), dir + "\n");
        EXPECT_EQ(check_missing_install_marker(d.fresh).error(), "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 " + dir);
        EXPECT_EQ(read_file(d.fresh / "vorpa.exe"), product_bytes("1.0.0"));
        EXPECT_TRUE(stage_dirs(d.fresh.parent_path()).empty());
        EXPECT_EQ(key_exists(kSetupKey), c.registered_before);
        EXPECT_TRUE(transaction::acquire_transaction_lock(d.fresh).ok()) << "the lock was let go";
    }
}

TEST(Deployment, AMarkerThatCannotBeRemovedAfterACompleteDeploymentFailsTheTask) {
    // Everything succeeded, files and registration, but the marker's deletion (the last
    // deletion of the deployment) fails: the task says so, and the marker keeps later tasks off.
    struct Case {
        const char* name;
        bool installed;     // a repair in place, else a first install (published)
        std::string state;  // the journal's last record
    };
    const Case cases[] = {
        {"in place", true, "committed"},
        {"published", false, "registration_committed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int deletions = 0;
        {
            DeployEnv probe;
            if (c.installed) {
                ASSERT_TRUE(probe.deploy(probe.fresh, make_release("1.0.0")).ok());
            }
            platform::clear_faults();
            ASSERT_TRUE(probe.deploy(probe.fresh, make_release("1.1.0")).ok());
            deletions = platform::fault_point_calls(platform::FaultPoint::DeleteFile);
        }
        ASSERT_GT(deletions, 0);
        DeployEnv d;
        if (c.installed) {
            ASSERT_TRUE(d.deploy(d.fresh, make_release("1.0.0")).ok());
        }
        const TestRelease release = make_release("1.1.0");
        platform::arm_fault(platform::FaultPoint::DeleteFile, deletions);
        auto deployed = d.deploy(d.fresh, release);
        platform::clear_faults();
        ASSERT_FALSE(deployed.ok());
        const std::string dir = transaction_dir_of(d);
        EXPECT_EQ(deployed.error(),
                  "安装恢复标记仍保留: " + platform::os_error_from_code(5).text() + "。恢复资料在 " + dir);
        // Installed and registered in full; only the marker remains, naming its transaction.
        EXPECT_EQ(read_file(d.fresh / "vorpa.exe"), product_bytes("1.1.0"));
        EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), "1.1.0");
        EXPECT_EQ(query_text(kSetupKey, "InstallLocation"), path_to_utf8(d.fresh));
        EXPECT_TRUE(fs::exists(d.env.start_menu_link()));
        EXPECT_EQ(d.last_journal_states().back(), c.state);
        EXPECT_EQ(read_file(d.fresh / ".vorpa-setup-in-progress"), dir + "\n");
        EXPECT_EQ(check_missing_install_marker(d.fresh).error(), "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 " + dir);
    }
}

TEST(Deployment, ThePublishedMarkerMustStillNameItsTransaction) {
    // Someone rewrites the staging directory's marker right before the publication's move (the
    // third rename of a first install): the published directory's marker is read back after it
    // is locked, and only its own transaction directory, line ends aside, lets it be registered.
    struct Case {
        const char* name;
        std::function<std::string(const std::string& transaction_dir)> marker;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"line ends", [](const std::string& t) { return t + "\r\n\r\n"; }, true},
        {"no line end", [](const std::string& t) { return t; }, true},
        {"trailing blank", [](const std::string& t) { return t + " \n"; }, false},
        {"other transaction",
         [](const std::string& t) { return path_to_utf8(fs::path(t).parent_path() / "transaction-1-2") + "\n"; }, false},
        {"empty", [](const std::string&) { return std::string(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeployEnv d;
        const TestRelease release = make_release("1.0.0");
        std::string transaction_dir;
        platform::arm_action(platform::FaultPoint::Rename, kPublicationMove, [&] {
            auto stages = stage_dirs(d.fresh.parent_path());
            ASSERT_EQ(stages.size(), 1u);
            const fs::path marker = fs::path(stages.front()) / ".vorpa-setup-in-progress";
            const std::string written = read_file(marker);
            ASSERT_TRUE(written.ends_with("\n"));
            transaction_dir = written.substr(0, written.size() - 1);
            write_file(marker, c.marker(transaction_dir));
        });
        auto deployed = d.deploy(d.fresh, release);
        platform::clear_faults();
        ASSERT_FALSE(transaction_dir.empty()) << "that rename was not the publication";
        if (c.accepted) {
            ASSERT_TRUE(deployed.ok()) << deployed.error();
            expect_installed(d, d.fresh, release);
            EXPECT_EQ(d.last_journal_states().back(), "registration_committed");
            continue;
        }
        ASSERT_FALSE(deployed.ok());
        EXPECT_EQ(deployed.error(), "安装恢复标记指向其他事务。恢复资料在 " + transaction_dir);
        // Published with its marker and without a registration; later tasks are refused.
        EXPECT_EQ(read_file(d.fresh / "vorpa.exe"), product_bytes("1.0.0"));
        EXPECT_EQ(read_file(d.fresh / ".vorpa-setup-in-progress"), c.marker(transaction_dir));
        EXPECT_TRUE(stage_dirs(d.fresh.parent_path()).empty());
        EXPECT_FALSE(key_exists(kSetupKey));
        EXPECT_FALSE(fs::exists(d.env.start_menu_link()));
        EXPECT_EQ(d.last_journal_states().back(), "committed");
        auto next = check_missing_install_marker(d.fresh);
        ASSERT_FALSE(next.ok());
        EXPECT_EQ(next.error().rfind("发现上次安装或卸载未完成，请先按日志恢复。恢复资料 ", 0), 0u) << next.error();
        // The lock was let go.
        EXPECT_TRUE(transaction::acquire_transaction_lock(d.fresh).ok());
    }
}

// Killed first installs leave their staging directories beside the target; the next first install
// into the same folder removes those whose installer has ended, and nothing else.
TEST(Deployment, AFirstInstallRemovesStagingDirectoriesOfEndedInstallers) {
    DeployEnv d;
    const fs::path parent = d.fresh.parent_path();
    const std::int64_t ended_id = test::id_of_an_ended_process("MaintenanceLockChild.Wait");
    ASSERT_GT(ended_id, 0);
    const std::string ended = std::to_string(ended_id);
    auto running = test::ChildProcess::start_self("MaintenanceLockChild.Wait");
    ASSERT_EQ(running.wait_ready(), "waiting");
    const std::string own = std::to_string(platform::current_process_id());

    const fs::path stale = parent / (".vorpa-stage-" + ended + "-1741338301000000005");
    fs::create_directories(stale / "resources" / "app");
    write_file(stale / "vorpa.exe", "half");
    write_file(stale / ".vorpa-setup-in-progress", "/tmp/vorpa-updater/transaction-1-2\n");
    write_file(stale / ".vorpa-updater-transaction.lock", "");
    const fs::path stale_empty = parent / (".vorpa-stage-" + ended + "-9");
    fs::create_directories(stale_empty);

    // Another installer's staging under way, and anything that is not a staging directory of ours.
    const std::vector<fs::path> kept_dirs = {
        parent / (".vorpa-stage-" + std::to_string(running.pid()) + "-1741338301000000005"),
        parent / (".vorpa-stage-" + own + "-1741338301000000005"),
        parent / (".vorpa-stage-" + ended + "-1741338301000000005.old"),
        parent / (".vorpa-stage-0" + ended + "-1"),
        parent / (".Vorpa-Stage-" + ended + "-2"),
        parent / "Other",
    };
    for (const fs::path& kept : kept_dirs) {
        fs::create_directories(kept);
        write_file(kept / "vorpa.exe", "someone's");
    }
    const fs::path stage_named_file = parent / (".vorpa-stage-" + ended + "-3");
    write_file(stage_named_file, "a file");
    fs::create_directories(d.env.root / "elsewhere");
    write_file(d.env.root / "elsewhere" / "mine.txt", "mine");
    const fs::path stage_named_link = parent / (".vorpa-stage-" + ended + "-4");
    ASSERT_TRUE(test::make_host_symlink(d.env.root / "elsewhere", stage_named_link));

    const TestRelease release = make_release("1.0.0");
    auto deployed = d.deploy(d.fresh, release);
    ASSERT_TRUE(deployed.ok()) << deployed.error();
    EXPECT_EQ(read_file(d.fresh / "resources/c.txt"), "text of 1.0.0");
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(stale_empty));
    for (const fs::path& kept : kept_dirs) EXPECT_EQ(read_file(kept / "vorpa.exe"), "someone's") << kept;
    EXPECT_EQ(read_file(stage_named_file), "a file");
    EXPECT_EQ(platform::entry_type(stage_named_link).value(), platform::EntryType::Link);
    EXPECT_EQ(read_file(d.env.root / "elsewhere" / "mine.txt"), "mine");
    EXPECT_EQ(running.wait(), 0);
}

TEST(Deployment, DropStageDirRemovesOnlyItsOwnStagingDirectories) {
    DeployEnv d;
    const fs::path parent = d.env.root / "parent";
    fs::create_directories(parent / ".vorpa-stage-1-2/inner");
    fs::create_directories(parent / "other-stage");
    fs::create_directories(d.env.root / "elsewhere/.vorpa-stage-3-4");
    VORPA_ASSERT_SYMLINK(d.env.root / "elsewhere/.vorpa-stage-3-4", parent / ".vorpa-stage-5-6");
    drop_stage_dir(parent / "other-stage");
    drop_stage_dir(parent / ".vorpa-stage-5-6");
    drop_stage_dir(parent / ".vorpa-stage-missing");
    EXPECT_TRUE(fs::exists(parent / "other-stage"));
    EXPECT_TRUE(fs::exists(d.env.root / "elsewhere/.vorpa-stage-3-4"));
    EXPECT_TRUE(fs::is_symlink(parent / ".vorpa-stage-5-6"));
    drop_stage_dir(parent / ".vorpa-stage-1-2");
    EXPECT_FALSE(fs::exists(parent / ".vorpa-stage-1-2"));
}

TEST(Deployment, TemporaryAndDataDirectoriesReachedThroughLinksServeEveryFlow) {
    // The system's own directories may be reached through links (a temporary directory on
    // another disk, a profile moved elsewhere): the transaction's roots are resolved once, so
    // every flow works, and its transaction directories lie in the resolved temporary directory.
    DeployEnv d;
    VORPA_ASSERT_HOST_SYMLINK(d.tmp, d.env.root / "tmp-link");
    VORPA_ASSERT_HOST_SYMLINK(d.env.local, d.env.root / "local-link");
    EnvGuard tmp_link("TMPDIR", path_to_utf8(d.env.root / "tmp-link"));
    EnvGuard tmp_windows_link("TMP", path_to_utf8(d.env.root / "tmp-link"));
    EnvGuard local_link("LOCALAPPDATA", path_to_utf8(d.env.root / "local-link"));

    ASSERT_TRUE(d.deploy(d.fresh, make_release("1.0.0")).ok());
    const TestRelease newer = make_release("1.1.0");
    auto upgraded = d.deploy(d.fresh, newer);
    ASSERT_TRUE(upgraded.ok()) << upgraded.error();
    expect_installed(d, d.fresh, newer);
    auto removed = d.uninstall(d.fresh);
    ASSERT_FALSE(removed.is_error()) << removed.as_error();
    EXPECT_FALSE(fs::exists(d.fresh / "vorpa.exe"));
    // A residual clean-up runs its transaction in the installer data directory.
    ASSERT_TRUE(d.deploy(d.fresh, newer).ok());
    fs::remove_all(d.fresh);
    auto residual = d.uninstall(d.fresh);
    ASSERT_FALSE(residual.is_error()) << residual.as_error();
    EXPECT_EQ(residual.as_outcome().message, "已卸载残留安装登记，录音和设置已保留");
    EXPECT_FALSE(key_exists(kSetupKey));
    EXPECT_EQ(d.journals().size(), 5u);
    EXPECT_EQ(d.last_journal_states().back(), "committed");
    // The default folder lies in LOCALAPPDATA: reached through its link, it is refused, and
    // nothing is made on the way to it.
    const fs::path default_dir = d.env.root / "local-link" / "Programs" / "Vorpa";
    auto in_default = d.deploy(default_dir, newer);
    ASSERT_FALSE(in_default.ok());
    EXPECT_EQ(in_default.error(), "安装目录经过链接或重解析点");
    EXPECT_FALSE(fs::exists(d.env.local / "Programs"));
    // Named by its real path, the same folder is installed into, and no staging directory stays.
    const fs::path real_default = d.env.local / "Programs" / "Vorpa";
    auto in_real = d.deploy(real_default, newer);
    ASSERT_TRUE(in_real.ok()) << in_real.error();
    EXPECT_EQ(read_file(real_default / "resources/c.txt"), "text of 1.1.0");
    EXPECT_TRUE(stage_dirs(d.env.local / "Programs").empty());
}

// Uninstall

// With a file in a directory of a Chinese name, which an uninstall removes once emptied.
struct Installed : DeployEnv {
    fs::path dir = fresh;
    Installed() {
        auto deployed = deploy(dir, make_release("1.0.0", {{.name = "resources/a/柏舟/b.dll", .data = "b"}}));
        EXPECT_TRUE(deployed.ok()) << deployed.error();
    }
};

TEST(Uninstall, RemovesExactlyTheOwnedFilesTheRegistrationAndTheShortcuts) {
    Installed d;
    write_file(d.dir / "resources/user.txt", "mine");
    const fs::path user_data = d.env.local / "Vorpa";
    fs::create_directories(user_data);
    write_file(user_data / "settings.json", "{}");
    auto result = d.uninstall(d.dir);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome(), (TaskOutcome{"已卸载受管程序文件，录音和设置已保留", OutcomeCode::Done}));
    for (const char* gone : {"vorpa.exe", "uninstall.exe", ".vorpa-install-owned.json", "resources/c.txt",
                             "resources/a", "resources/update", "resources/app", ".vorpa-setup-in-progress"})
        EXPECT_FALSE(fs::exists(d.dir / gone)) << gone;
    EXPECT_EQ(read_file(d.dir / "resources/user.txt"), "mine");
    EXPECT_TRUE(fs::exists(d.dir)) << "the install directory itself stays";
    EXPECT_EQ(read_file(user_data / "settings.json"), "{}");
    EXPECT_FALSE(key_exists(kSetupKey));
    EXPECT_FALSE(fs::exists(d.env.start_menu_link()));
    EXPECT_FALSE(fs::exists(d.env.desktop_link()));
    EXPECT_EQ(d.last_journal_states().back(), "committed");
    // Nothing is registered any more.
    auto again = d.uninstall(d.dir);
    ASSERT_TRUE(again.is_error());
    EXPECT_EQ(again.as_error(), "此安装没有当前维护程序的登记");
}

TEST(Uninstall, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        std::string message;  // the start of the error
    };
    const std::vector<Case> cases = {
        {"pending update", [](const fs::path& dir) { write_file(dir / "resources/update/update.exe.new", "x"); },
         "此目录还有待应用的更新，请先打开现有 Vorpa 完成更新后再卸载。恢复资料在 "},
        {"program without list", [](const fs::path& dir) { fs::remove(dir / ".vorpa-install-owned.json"); },
         "缺少受管文件清单"},
        {"duplicate paths",
         [](const fs::path& dir) {
             write_file(dir / ".vorpa-install-owned.json",
                        R"({"product_id":"com.baizhou.vorpa","version":"1.0.0","paths":["resources/c.txt","resources/C.TXT"]})");
         },
         "重复更新目标"},
        {"recovery marker", [](const fs::path& dir) { write_file(dir / ".vorpa-setup-in-progress", "/x\n"); },
         "发现上次安装或卸载未完成"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installed d;
        c.arrange(d.dir);
        const UserState before = user_state(d.env, d.dir);
        auto result = d.uninstall(d.dir);
        ASSERT_TRUE(result.is_error());
        EXPECT_NE(result.as_error().find(c.message), std::string::npos) << result.as_error();
        EXPECT_EQ(user_state(d.env, d.dir), before);
    }
}

#ifdef _WIN32
// An owned-files list that names a user's file by its short 8.3 name would delete that file: the
// uninstall refuses the list and changes nothing.
TEST(Uninstall, AShortNameOfAUserFileInTheOwnedListIsRefused) {
    Installed d;
    write_file(d.dir / "resources/mylongusernotes.txt", "mine");
    auto alias = test::short_name(d.dir / "resources/mylongusernotes.txt");
    if (!alias) GTEST_SKIP() << "this volume keeps no short names";
    write_file(d.dir / ".vorpa-install-owned.json",
               R"({"product_id":"com.baizhou.vorpa","version":"1.0.0","paths":["resources/c.txt","resources/)" +
                   *alias + R"("]})");
    const UserState before = user_state(d.env, d.dir);
    auto result = d.uninstall(d.dir);
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.as_error().find("更新路径与文件实际名称不符: "), std::string::npos) << result.as_error();
    EXPECT_EQ(user_state(d.env, d.dir), before);
    EXPECT_EQ(read_file(d.dir / "resources/mylongusernotes.txt"), "mine");
}
#endif

TEST(Uninstall, AVanishedDirectoryLeavesOnlyItsRegistrationToCleanUp) {
    Installed d;
    fs::remove_all(d.dir);
    auto result = d.uninstall(d.dir);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome().message, "已卸载残留安装登记，录音和设置已保留");
    EXPECT_FALSE(key_exists(kSetupKey));
    EXPECT_FALSE(fs::exists(d.dir));
    EXPECT_FALSE(fs::exists(missing_install_dir(d.env.data_dir, d.dir))) << "the recovery directory is removed again";
    EXPECT_EQ(d.last_journal_states().back(), "committed");
}

TEST(Uninstall, AnEmptiedDirectoryIsItselfTheRootOfTheResidualCleanUp) {
    Installed d;
    for (const auto& entry : fs::directory_iterator(d.dir)) fs::remove_all(entry.path());
    auto result = d.uninstall(d.dir);
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome().message, "已卸载残留安装登记，录音和设置已保留");
    EXPECT_TRUE(fs::exists(d.dir / ".vorpa-updater-transaction.lock"));
    EXPECT_FALSE(key_exists(kSetupKey));
}

TEST(Uninstall, AFailedRegistrationRemovalPutsEveryFileBack) {
    Installed d;
    const UserState before = user_state(d.env, d.dir);
    platform::arm_fault(platform::FaultPoint::RegistryWrite, 2);
    auto result = d.uninstall(d.dir);
    platform::clear_faults();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.as_error().rfind("更新失败，已回退所有已修改文件: ", 0), 0u) << result.as_error();
    EXPECT_EQ(user_state(d.env, d.dir), before);
}

TEST(Uninstall, AMarkerThatCannotBeDeletedKeepsTheEarlierCauseInTheLog) {
    // A failing registration removal, rolled back; then the marker's deletion (the last
    // deletion of that path) fails as well.
    int deletions = 0;
    {
        Installed probe;
        platform::clear_faults();
        platform::arm_fault(platform::FaultPoint::RegistryWrite, 2);
        ASSERT_TRUE(probe.uninstall(probe.dir).is_error());
        deletions = platform::fault_point_calls(platform::FaultPoint::DeleteFile);
        platform::clear_faults();
        ASSERT_FALSE(fs::exists(probe.dir / ".vorpa-setup-in-progress"));
    }
    Installed d;
    platform::arm_fault(platform::FaultPoint::RegistryWrite, 2);
    platform::arm_fault(platform::FaultPoint::DeleteFile, deletions);
    auto result = d.uninstall(d.dir);
    platform::clear_faults();
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.as_error().rfind("安装恢复标记仍保留: ", 0), 0u) << result.as_error();
    EXPECT_NE(result.as_error().find("。恢复资料在 "), std::string::npos);
    EXPECT_TRUE(fs::exists(d.dir / ".vorpa-setup-in-progress"));
    EXPECT_NE(read_file(d.env.data_dir / "install.log").find("更新失败，已回退所有已修改文件: "), std::string::npos);
    EXPECT_TRUE(fs::exists(d.dir / "vorpa.exe")) << "the files were put back";
}

// Fault sweeps: every failing file or registry change leaves the user's state as it was, or
// the recovery marker with the transaction directory named in the message.
struct SweepCase {
    const char* name;
    std::function<std::unique_ptr<DeployEnv>()> arrange;
    std::function<std::string(DeployEnv&)> act;  // the task's error; empty on success
    std::function<fs::path(DeployEnv&)> dir;
};

std::string error_of(const Status& status) { return status ? std::string() : status.error(); }
std::string error_of(const TaskResult& result) { return result.is_error() ? result.as_error() : std::string(); }

void sweep(const SweepCase& c, platform::FaultPoint point) {
    // Every failing call of the kind, one run each, until a run makes fewer calls than k.
    for (int k = 1;; ++k) {
        SCOPED_TRACE(testing::Message() << c.name << " at " << k);
        auto d = c.arrange();
        const fs::path dir = c.dir(*d);
        const UserState before = user_state(d->env, dir);
        platform::arm_fault(point, k);
        const std::string error = c.act(*d);
        const bool ok = error.empty();
        const bool fired = platform::fault_point_calls(point) >= k;
        platform::clear_faults();
        if (!fired) {
            EXPECT_TRUE(ok);
            break;
        }
        if (ok) continue;  // the failing call's error was ignored by design (clean-up, log)
        SCOPED_TRACE(error);
        if (!check_missing_install_marker(dir).ok()) {
            // The recovery state: a marker (in the directory or in its missing-install
            // directory) refuses the next task, and the message names the recovery data.
            EXPECT_NE(error.find("。恢复资料在 "), std::string::npos);
            const auto states = d->last_journal_states();
            ASSERT_FALSE(states.empty());
            const std::vector<std::string> recovery = {"recovery_required", "registration_recovery_required",
                                                       "published_pending_registration", "publication_recovery_required",
                                                       "registration_committed", "committed", "applying", "prepared"};
            EXPECT_NE(std::find(recovery.begin(), recovery.end(), states.back()), recovery.end()) << states.back();
        } else {
            EXPECT_EQ(user_state(d->env, dir), before);
        }
    }
}

// One test per kind of failing call, so that the sweeps run side by side. Single writes are left
// out: copying the running installer makes thousands of them, each inside a file change that the
// sweep already fails as a whole.
class DeploymentFaults : public testing::TestWithParam<platform::FaultPoint> {};

TEST_P(DeploymentFaults, FirstInstall) {
    sweep({"first install", [] { return std::make_unique<DeployEnv>(); },
           [](DeployEnv& d) { return error_of(d.deploy(d.fresh, make_release("1.0.0"))); },
           [](DeployEnv& d) { return d.fresh; }},
          GetParam());
}

TEST_P(DeploymentFaults, Upgrade) {
    sweep({"upgrade", [] { return std::unique_ptr<DeployEnv>(new Installed()); },
           [](DeployEnv& d) { return error_of(d.deploy(d.fresh, make_release("1.1.0"))); },
           [](DeployEnv& d) { return d.fresh; }},
          GetParam());
}

TEST_P(DeploymentFaults, Uninstall) {
    sweep({"uninstall", [] { return std::unique_ptr<DeployEnv>(new Installed()); },
           [](DeployEnv& d) { return error_of(d.uninstall(d.fresh)); },
           [](DeployEnv& d) { return d.fresh; }},
          GetParam());
}

TEST_P(DeploymentFaults, ResidualCleanUp) {
    sweep({"residual", [] {
               auto d = std::unique_ptr<DeployEnv>(new Installed());
               fs::remove_all(d->fresh);
               return d;
           },
           [](DeployEnv& d) { return error_of(d.uninstall(d.fresh)); },
           [](DeployEnv& d) { return d.fresh; }},
          GetParam());
}

// Step sweeps walk the plans: every kind of step of a plan fails in turn, the first and the last
// time the plan applies it, and the undo of what came before leaves the user's state as it was
// and no marker behind. A kind of step that a plan gains is swept here without a test of its own.
void sweep_steps(const SweepCase& c, const std::vector<std::string>& kinds) {
    std::map<std::string, int> applies;
    {
        auto d = c.arrange();
        transaction::clear_step_faults();
        ASSERT_EQ(c.act(*d), "") << c.name;
        for (const std::string& word : transaction::applied_step_words()) ++applies[word];
    }
    for (const std::string& kind : kinds) EXPECT_TRUE(applies.count(kind)) << c.name << " applies no " << kind;
    for (const auto& [word, count] : applies) {
        for (int nth : std::set<int>{1, count}) {
            SCOPED_TRACE(testing::Message() << c.name << ": step " << word << " #" << nth);
            auto d = c.arrange();
            const fs::path dir = c.dir(*d);
            const UserState before = user_state(d->env, dir);
            transaction::arm_step_fault(word, nth);
            const std::string error = c.act(*d);
            transaction::clear_step_faults();
            EXPECT_NE(error.find(word + ": "), std::string::npos) << error;
            EXPECT_EQ(user_state(d->env, dir), before);
            EXPECT_FALSE(fs::exists(dir / ".vorpa-setup-in-progress"));
            EXPECT_TRUE(check_missing_install_marker(dir).ok());
        }
    }
}

TEST(StepSweep, FirstInstall) {
    sweep_steps({"first install", [] { return std::make_unique<DeployEnv>(); },
                 [](DeployEnv& d) { return error_of(d.deploy(d.fresh, make_release("1.0.0"))); },
                 [](DeployEnv& d) { return d.fresh; }},
                {"recovery_marker", "created_directories", "write", "publication", "maintenance_copy", "owned_files",
                 "shortcut", "uninstall_key", "legacy_keys"});
}

TEST(StepSweep, UpgradeOverALegacyKey) {
    sweep_steps({"upgrade",
                 [] {
                     auto d = std::unique_ptr<DeployEnv>(new Installed());
                     set_text(create_key(std::string(kUninstallRoot) + "\\com.baizhou.vorpa"), "InstallLocation",
                              d->fresh.string());
                     return d;
                 },
                 [](DeployEnv& d) { return error_of(d.deploy(d.fresh, make_release("1.1.0"))); },
                 [](DeployEnv& d) { return d.fresh; }},
                {"recovery_marker", "created_directories", "write", "maintenance_copy", "owned_files",
                 "shortcut", "uninstall_key", "legacy_keys"});
}

TEST(StepSweep, Repair) {
    sweep_steps({"repair", [] { return std::unique_ptr<DeployEnv>(new Installed()); },
                 [](DeployEnv& d) { return error_of(d.deploy(d.fresh, make_release("1.0.0"))); },
                 [](DeployEnv& d) { return d.fresh; }},
                {"recovery_marker", "write", "owned_files", "uninstall_key"});
}

TEST(StepSweep, Uninstall) {
    sweep_steps({"uninstall", [] { return std::unique_ptr<DeployEnv>(new Installed()); },
                 [](DeployEnv& d) { return error_of(d.uninstall(d.fresh)); },
                 [](DeployEnv& d) { return d.fresh; }},
                {"recovery_marker", "delete", "owned_files", "shortcut", "uninstall_key", "legacy_keys"});
}

TEST(StepSweep, ResidualCleanUp) {
    sweep_steps({"residual",
                 [] {
                     auto d = std::unique_ptr<DeployEnv>(new Installed());
                     fs::remove_all(d->fresh);
                     return d;
                 },
                 [](DeployEnv& d) { return error_of(d.uninstall(d.fresh)); },
                 [](DeployEnv& d) { return d.fresh; }},
                {"recovery_marker", "owned_files", "shortcut", "uninstall_key"});
}

using platform::FaultPoint;

std::string fault_name(const testing::TestParamInfo<FaultPoint>& info) {
    constexpr const char* names[] = {"CreateFile",      "Write",           "Flush", "Rename",       "DeleteFile",
                                     "CreateDirectory", "RemoveDirectory", "Copy",  "RegistryWrite"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryChange, DeploymentFaults,
                         testing::Values(FaultPoint::CreateFile, FaultPoint::Flush, FaultPoint::Rename,
                                         FaultPoint::DeleteFile, FaultPoint::CreateDirectory,
                                         FaultPoint::RemoveDirectory, FaultPoint::Copy, FaultPoint::RegistryWrite),
                         fault_name);

}  // namespace
}  // namespace vorpa::deploy
