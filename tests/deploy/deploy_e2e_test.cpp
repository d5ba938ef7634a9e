// Install, repair and uninstall through run_task, against a loopback HTTPS release service with
// a real package of the test product, in a temporary user environment.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "core/path_text.h"
#include "deploy/release_service.h"
#include "platform/process.h"
#include "platform/shell_link.h"
#include "platform/system_queries.h"
#include "support/started_record.h"

namespace vorpa::deploy {
namespace {

using namespace test_support;
using test::read_file;
using test::write_file;

std::string owned_list_of(const std::string& version) {
    return R"({"product_id":"com.baizhou.vorpa","version":")" + version +
           R"(","paths":["vorpa.exe","resources/update/update.exe","resources/app/data.bin","resources/c.txt"]})";
}

// The registration of an installed release as the user's system holds it: the uninstall key
// with exactly its values, each a REG_SZ text; both shortcuts as the shell reads them back; the
// owned-files list; the maintenance copy, a copy of this installer.
void expect_registered(const UserEnvironment& env, const fs::path& dir, const std::string& version) {
    const std::string own_digest = digest_of_file(*platform::current_executable_path());
    const std::map<std::string, std::string> expected = {
        {"DisplayName", "柏舟AI"},
        {"DisplayVersion", version},
        {"InstallLocation", path_to_utf8(dir)},
        {"DisplayIcon", path_to_utf8(dir / "vorpa.exe")},
        {"UninstallString", "\"" + path_to_utf8(env.maintenance_copy()) + "\" --uninstall"},
        {"Publisher", "baizhou"},
        {"UninstallEntrySha256", own_digest},
        {"StartMenuShortcut", path_to_utf8(env.start_menu_link())},
        {"DesktopShortcut", path_to_utf8(env.desktop_link())},
    };
    auto key = platform::open_registry_key(platform::RegistryHive::CurrentUser, kSetupKey);
    ASSERT_TRUE(key) << key.error().text();
    auto values = key->values();
    ASSERT_TRUE(values) << values.error().text();
    std::map<std::string, std::string> texts;
    for (const auto& [name, value] : *values) {
        texts[name] = platform::registry_value_text(value).value_or("<no text>");
        // REG_SZ, its terminating NUL counted in the data.
        auto wanted = expected.find(name);
        if (wanted != expected.end()) {
            EXPECT_EQ(value, platform::registry_text_value(wanted->second)) << name;
        }
    }
    EXPECT_EQ(texts, expected);

    // A link to the program, started in its directory; no arguments and no icon of its own.
    auto apartment = platform::init_com_apartment();
    ASSERT_TRUE(apartment);
    const platform::ShellLink link{dir / "vorpa.exe", "", dir, ""};
    for (const fs::path& file : {env.start_menu_link(), env.desktop_link()}) {
        SCOPED_TRACE(path_to_utf8(file));
        auto loaded = platform::load_shell_link(file);
        ASSERT_TRUE(loaded) << loaded.error().text();
        EXPECT_EQ(path_to_utf8(loaded->target), path_to_utf8(link.target));
        EXPECT_EQ(loaded->arguments, link.arguments);
        EXPECT_EQ(path_to_utf8(loaded->working_directory), path_to_utf8(link.working_directory));
        EXPECT_EQ(path_to_utf8(loaded->icon), path_to_utf8(link.icon));
    }

    EXPECT_EQ(file_or_none(dir / ".vorpa-install-owned.json"), owned_list_of(version));
    EXPECT_EQ(digest_of_file(dir / "uninstall.exe"), own_digest);
    EXPECT_EQ(digest_of_file(env.maintenance_copy()), own_digest);
}

// The install.log lines whose message (after the time stamp) begins with this text.
std::size_t log_lines_starting(const UserEnvironment& env, const std::string& start) {
    const fs::path log = env.data_dir / "install.log";
    if (!fs::exists(log)) return 0;
    std::istringstream in(read_file(log));
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t close = line.find("] ");
        count += line.starts_with("[") && close != std::string::npos && line.compare(close + 2, start.size(), start) == 0;
    }
    return count;
}

// The directory the test product ran in, as it recorded it (on Windows read as UTF-16).
std::string started_directory(const fs::path& dir) {
    auto record = test::started_record(dir);
    return record.count("cwd_utf8") ? record["cwd_utf8"] : record["cwd"];
}

// The test product writes its ready file and exits; a task that follows the one that started it
// finds it gone only once the system has ended it. A guard against a hang, not a time under test.
void wait_until_the_product_has_ended(const fs::path& dir) {
    for (int polls = 0; polls < 6000 && !platform::ensure_app_not_running(dir); ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The user's state without the certificate store keys that Windows itself makes below
// HKCU\Software\Microsoft\SystemCertificates the first time a chain is checked against the
// user's stores (the download's trust check does so); they are the system's, not the installer's.
UserState state_without_system_certificates(const UserEnvironment& env, const fs::path& dir) {
    UserState state = user_state(env, dir);
    std::istringstream in(state.registry);
    std::string kept;
    bool skipping = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("[")) skipping = line.starts_with("[HKCU\\Software\\Microsoft\\SystemCertificates");
        if (!skipping) kept += line + "\n";
    }
    state.registry = kept;
    return state;
}

// First install, a repair, an upgrade, an open and the uninstall, with everything each leaves
// for the user checked on the way.
void install_repair_upgrade_open_and_uninstall(ReleaseService& s) {
    const fs::path dir = s.d.fresh;
    const UserEnvironment& env = s.d.env;

    s.offer("1.0.0");
    RecordingReporter first;
    TaskResult installed = s.run(TaskKind::InstallOrRepair, first);
    ASSERT_FALSE(installed.is_error()) << installed.as_error();
    EXPECT_EQ(installed.as_outcome(), (TaskOutcome{"Vorpa 1.0.0 已安装，主界面已就绪", OutcomeCode::AppOpened}));
    EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes("1.0.0"));
    EXPECT_EQ(read_file(dir / "resources/c.txt"), "text of 1.0.0");
    EXPECT_EQ(started_directory(dir), path_to_utf8(dir));
    EXPECT_TRUE(reported(first, ProgressStage::Deploy));
    EXPECT_TRUE(reported(first, ProgressStage::Launch));
    expect_registered(env, dir, "1.0.0");
    EXPECT_EQ(log_lines_starting(env, "程序包下载完成（"), 1u);
    wait_until_the_product_has_ended(dir);

    // Repair: a changed program file comes back, the user's file stays.
    write_file(dir / "resources/c.txt", "damaged");
    write_file(dir / "resources/user.txt", "mine");
    RecordingReporter repair;
    TaskResult repaired = s.run(TaskKind::InstallOrRepair, repair);
    ASSERT_FALSE(repaired.is_error()) << repaired.as_error();
    EXPECT_EQ(read_file(dir / "resources/c.txt"), "text of 1.0.0");
    EXPECT_EQ(read_file(dir / "resources/user.txt"), "mine");
    expect_registered(env, dir, "1.0.0");
    wait_until_the_product_has_ended(dir);

    // A newer release.
    s.offer("1.1.0");
    RecordingReporter upgrade;
    TaskResult upgraded = s.run(TaskKind::InstallOrRepair, upgrade);
    ASSERT_FALSE(upgraded.is_error()) << upgraded.as_error();
    EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes("1.1.0"));
    EXPECT_EQ(read_file(dir / "resources/c.txt"), "text of 1.1.0");
    expect_registered(env, dir, "1.1.0");
    EXPECT_EQ(log_lines_starting(env, "程序包下载完成（"), 3u);
    wait_until_the_product_has_ended(dir);

    // Open: the installed product starts in its directory and reports itself ready.
    fs::remove(dir / "started.txt");
    RecordingReporter opening;
    CancelState cancel;
    TaskResult opened = run_task(TaskRequest{dir, TaskKind::OpenAndWait}, cancel, opening);
    ASSERT_FALSE(opened.is_error()) << opened.as_error();
    EXPECT_EQ(opened.as_outcome().code, OutcomeCode::AppOpened) << opened.as_outcome().message;
    EXPECT_EQ(started_directory(dir), path_to_utf8(dir));
    EXPECT_EQ(log_lines_starting(env, "程序包下载完成（"), 3u) << "opening downloaded something";
    wait_until_the_product_has_ended(dir);

    // Uninstall: the program and its registration go; the user's file and data directory and
    // the maintenance copy stay.
    const fs::path user_data = env.local / "Vorpa";
    fs::create_directories(user_data);
    write_file(user_data / "recording.wav", "rec");
    RecordingReporter removal;
    TaskResult removed = s.run(TaskKind::Uninstall, removal);
    ASSERT_FALSE(removed.is_error()) << removed.as_error();
    EXPECT_EQ(removed.as_outcome(), (TaskOutcome{"已卸载受管程序文件，录音和设置已保留", OutcomeCode::Done}));
    EXPECT_FALSE(fs::exists(dir / "vorpa.exe"));
    EXPECT_FALSE(fs::exists(dir / "uninstall.exe"));
    EXPECT_FALSE(fs::exists(dir / "resources/update"));
    EXPECT_FALSE(fs::exists(dir / ".vorpa-install-owned.json"));
    EXPECT_EQ(read_file(dir / "resources/user.txt"), "mine");
    EXPECT_EQ(read_file(user_data / "recording.wav"), "rec");
    EXPECT_FALSE(key_exists(kSetupKey));
    EXPECT_TRUE(key_exists(kUninstallRoot));
    EXPECT_FALSE(fs::exists(env.start_menu_link()));
    EXPECT_FALSE(fs::exists(env.desktop_link()));
    EXPECT_EQ(digest_of_file(env.maintenance_copy()), digest_of_file(*platform::current_executable_path()));
    ASSERT_FALSE(removal.reports.empty());
    EXPECT_EQ(removal.reports.back().message, "正在卸载 Vorpa，用户数据会保留");
}

TEST(DeployEndToEnd, InstallRepairUpgradeOpenAndUninstall) {
    ReleaseService s;
    install_repair_upgrade_open_and_uninstall(s);
}

// A user profile below a directory with Chinese characters: LOCALAPPDATA, the Programs folder,
// the desktop, the temporary directory and the install directory all lie below it.
TEST(DeployEndToEnd, AUserProfileWithChineseCharacters) {
    test::TempDir base;
    const fs::path profile = base / path_from_utf8("用户 张伟");
    fs::create_directories(profile);
    EnvGuard tmpdir{"TMPDIR", path_to_utf8(profile)};
    EnvGuard tmp{"TMP", path_to_utf8(profile)};
    ReleaseService s;
    for (const fs::path& inside : {s.d.env.local, s.d.env.programs, s.d.env.desktop, s.d.tmp, s.d.fresh})
        EXPECT_TRUE(path_to_utf8(inside).starts_with(path_to_utf8(profile))) << path_to_utf8(inside);
    install_repair_upgrade_open_and_uninstall(s);
}

// A package that is not the one the manifest names is refused after its download, before
// anything outside the task's own directory changed: no install directory, registration,
// shortcut or maintenance copy, and nothing written where a hostile entry name points.
TEST(DeployEndToEnd, AForeignPackageIsRefusedWithNothingInstalled) {
    struct Case {
        const char* name;
        std::vector<test::ZipTestEntry> packed_extra;
        std::optional<std::string> package_sha256;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"another SHA-256", {}, std::string(64, '0'), "程序包大小或 SHA-256 不符，未部署"},
        {"an entry outside the directory", {{.name = "../outside.txt", .data = "escaped"}}, std::nullopt,
         "ZIP 存在未列明或重复的文件"},
        {"an entry that climbs out through a folder", {{.name = "resources/../../outside.txt", .data = "escaped"}}, std::nullopt,
         "ZIP 存在未列明或重复的文件"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReleaseService s;
        const fs::path dir = s.d.fresh;
        const std::vector<test::ZipTestEntry> listed = product_release_entries("1.0.0");
        std::vector<test::ZipTestEntry> packed = listed;
        packed.insert(packed.begin(), c.packed_extra.begin(), c.packed_extra.end());
        s.offer_package("1.0.0", listed, packed, c.package_sha256);
        const UserState before = state_without_system_certificates(s.d.env, dir);

        RecordingReporter reporter;
        TaskResult refused = s.run(TaskKind::InstallOrRepair, reporter);
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.as_error(), c.message);
        EXPECT_EQ(s.server->request_count(kPackagePath), 1u);
        EXPECT_FALSE(reported(reporter, ProgressStage::Deploy));
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_FALSE(fs::exists(dir.parent_path() / "outside.txt"));
        EXPECT_FALSE(fs::exists(s.d.env.root / "outside.txt"));
        EXPECT_FALSE(key_exists(kSetupKey));
        EXPECT_FALSE(fs::exists(s.d.env.maintenance_copy()));
        EXPECT_EQ(state_without_system_certificates(s.d.env, dir), before);
    }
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
