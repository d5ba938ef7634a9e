/*
 * Tests which directories may be installed into and who owns what is found there.
 * validate_install_dir judges the path alone: its shape, links and files on the way, and the
 * product's own data directories. check_install_target adds the state on disk, namely recovery
 * markers, existing content, the registration and the program's version. The fixture gives each
 * test its own registry and LOCALAPPDATA below a temporary directory, which the checks read by
 * themselves, so a test sets these up before calling. The rest covers the uninstall program's
 * ownership, file hashing and the path keys.
 */
#include "deploy/target_checks.h"
#include "platform/file_contents.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "core/sha256.h"
#include "deploy/registered_installs.h"
#include "deploy/registration_fixture.h"
#include "platform/registry.h"
#include "platform/file.h"
#include "support/child_process.h"
#include "support/file_modes.h"
#include "support/host_links.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "support/user_registry.h"
#include "support/version_block.h"

namespace vorpa::deploy {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;
using platform::registry_text_value;
using test::EnvGuard;
using test::TempDir;
using test_support::set_entry_text;
using test_support::uninstall_entry;

// The expected messages. The case tables below keep pointers into these strings, which is sound
// because they live for the whole run.
const std::string kIncomplete = "请选择完整的安装文件夹路径";
const std::string kThroughLink = "安装目录经过链接或重解析点";
const std::string kFileInTheWay = "安装路径已有同名文件";
const std::string kNotIndependent = "请选择独立的程序目录，保留录音、设置和安装维护目录";
const std::string kNotEmpty = "此目录已有其他文件，请选择空目录或已登记的 Vorpa 安装目录";

// The members are built in this order: dir must exist before the registry and the LOCALAPPDATA
// override, which both take their paths from it. The guards are also undone before the directory
// goes away.
class TargetChecks : public ::testing::Test {
protected:
    TempDir dir;
    test::UserRegistry registry{dir / "config"};
    EnvGuard local{"LOCALAPPDATA", path_to_utf8(dir / "local")};
    // Must name the same directory that the checks derive from LOCALAPPDATA, otherwise markers
    // written through it would not be found.
    fs::path installer_data() const { return dir / "local" / "VorpaInstaller"; }

    void SetUp() override { fs::create_directories(dir / "local"); }

    // A directory with the product's program carrying a version resource.
    fs::path make_install(const std::string& name, const std::string& version = "1.4.2.0", const std::string& product = "柏舟AI") {
        // Converted from UTF-8 explicitly, as one test uses a Chinese directory name.
        const fs::path install = dir / path_from_utf8(name);
        fs::create_directories(install);
        // The defaults make a program that passes as ours. Tests vary product to get a foreign
        // program and version to get one that cannot be read.
        test::write_file(install / "vorpa.exe", test::elf_with_version_section(test::product_version_block(product, version)));
        return install;
    }
    // The text written is the path of the recovery data. The checks quote it at the end of their
    // message, so it must agree with the one expected there.
    void write_marker(const fs::path& root) {
        fs::create_directories(root);
        test::write_file(root / ".vorpa-setup-in-progress", "/tmp/vorpa-updater/transaction-1-2\n");
    }
};

// Covers validate_install_dir without any registration. The order of its checks shows in the
// messages: shape comes first, then what exists on the way up from the path.
TEST_F(TargetChecks, PathShapeAndWhatLiesOnTheWay) {
    fs::create_directories(dir / "apps");
    test::write_file(dir / "apps" / "file", "x");
    struct Case {
        fs::path path;
        const char* message;  // nullptr: valid
    };
    // A ".." is refused even where it leads back to a good directory, while "." and a trailing
    // separator do no harm. The directory apps passes although it holds a file, because content is
    // not judged here but in check_install_target.
    std::vector<Case> cases = {
        {"/", kIncomplete.c_str()},
        {"/.", kIncomplete.c_str()},
        {"apps/vorpa", kIncomplete.c_str()},
        {"", kIncomplete.c_str()},
        {dir / "apps" / ".." / "apps" / "vorpa", kIncomplete.c_str()},
        {dir / "apps" / "." / "vorpa", nullptr},
        {dir / "apps" / "vorpa" / "", nullptr},
        {dir / "apps", nullptr},
        {dir / "apps" / "new" / "deeper", nullptr},
        {dir / "apps" / "file", kFileInTheWay.c_str()},
        {dir / "apps" / "file" / "below", kFileInTheWay.c_str()},
    };
    // A link is refused as the directory and anywhere on the way to it, also where it leads to a
    // directory; a file below it is found first, as the walk starts at the path itself.
    ASSERT_TRUE(test::make_host_symlink(dir / "apps", dir / "link"));
    // Walking up from link/file meets a regular file first and reports that. From link/vorpa
    // nothing exists until the walk reaches the link, so the link is reported.
    for (const Case& c : std::vector<Case>{
             {dir / "link", kThroughLink.c_str()},
             {dir / "link" / "", kThroughLink.c_str()},
             {dir / "link" / ".", kThroughLink.c_str()},
             {dir / "link" / "vorpa", kThroughLink.c_str()},
             {dir / "link" / "new" / "deeper", kThroughLink.c_str()},
             {dir / "link" / "file", kFileInTheWay.c_str()},
         })
        cases.push_back(c);
    // Wine shows no link to a file (the cases are left out there).
    if (test::make_symlink_for_case(dir / "apps" / "file", dir / "file-link")) {
        // The link itself is what gets reported, not the file it leads to, also when the requested
        // path lies below it.
        cases.push_back({dir / "file-link", kThroughLink.c_str()});
        cases.push_back({dir / "file-link" / "below", kThroughLink.c_str()});
    }
    for (const auto& c : cases) {
        auto result = validate_install_dir(c.path);
        if (!c.message) {
            EXPECT_TRUE(result.ok()) << c.path << ": " << result.error();
        } else {
            ASSERT_FALSE(result.ok()) << c.path;
            EXPECT_EQ(result.error(), c.message) << c.path;
        }
    }
}

// An existence test that follows links would take a dangling link for a missing name and let the
// path pass. The link must therefore be looked at itself, at whatever depth the walk reaches it.
TEST_F(TargetChecks, ALinkThatLeadsNowhereIsRefusedAsTheDirectoryAndOnTheWay) {
    VORPA_SKIP_UNDER_WINE("dangling-host-links");
    ASSERT_TRUE(test::make_host_symlink(dir / "gone", dir / "dangling"));
    EXPECT_EQ(validate_install_dir(dir / "dangling").error(), kThroughLink);
    EXPECT_EQ(validate_install_dir(dir / "dangling" / "vorpa").error(), kThroughLink);
    EXPECT_EQ(validate_install_dir(dir / "dangling" / "vorpa" / "deeper").error(), kThroughLink);
}

TEST_F(TargetChecks, ProtectedDirectoriesTheirChildrenButNotTheirAncestors) {
    const fs::path local = dir / "local";
    struct Case {
        fs::path path;
        bool refused;
    };
    const Case cases[] = {
        {local / "Vorpa", true},
        {local / "Vorpa" / "recordings", true},
        {local / "VORPA", true},
        {local / "vorpa" / "Sub" / "", true},
        {local / "VorpaInstaller", true},
        {local / "vorpainstaller" / "job-1", true},
        {local / "Vorpa2", false},
        {local / "VorpaInstaller.old", false},
        {local, false},
        {dir.path(), false},
        {local / "Programs" / "Vorpa", false},
    };
    for (const auto& c : cases) {
        auto result = validate_install_dir(c.path);
        if (c.refused) {
            ASSERT_FALSE(result.ok()) << c.path;
            EXPECT_EQ(result.error(), kNotIndependent) << c.path;
        } else {
            EXPECT_TRUE(result.ok()) << c.path << ": " << result.error();
        }
    }
}

TEST_F(TargetChecks, ProtectedDirectoryReachedThroughItsCanonicalForm) {
    // LOCALAPPDATA names the data through a link; the real path of the product's data is refused.
    fs::create_directories(dir / "real" / "Vorpa");
    VORPA_ASSERT_HOST_SYMLINK(dir / "real", dir / "local-link");
    // Overrides the fixture's value for this test and gives it back at the end of the scope.
    EnvGuard linked("LOCALAPPDATA", path_to_utf8(dir / "local-link"));
    // The requested path never mentions the link, so comparing it with LOCALAPPDATA as written
    // would find nothing in common. Only the resolved form of the data directory shows that they
    // are the same place.
    EXPECT_EQ(validate_install_dir(dir / "real" / "Vorpa" / "x").error(), kNotIndependent);
    EXPECT_EQ(validate_install_dir(dir / "real" / "vorpa").error(), kNotIndependent);
    EXPECT_TRUE(validate_install_dir(dir / "real" / "Other").ok());
}

TEST_F(TargetChecks, TheDefaultFolderBelowALinkedLocalAppDataIsRefused) {
    // LOCALAPPDATA moved to another disk and reached through a link: the default folder in it,
    // new or installed, lies on a way through that link and is refused, so the user picks another
    // folder; the same folders named by their real path pass, the protected ones still refused.
    fs::create_directories(dir / "moved" / "Programs");
    ASSERT_TRUE(test::make_host_symlink(dir / "moved", dir / "linked"));
    EnvGuard linked("LOCALAPPDATA", path_to_utf8(dir / "linked"));
    const fs::path default_dir = dir / "linked" / "Programs" / "Vorpa";
    EXPECT_EQ(validate_install_dir(default_dir).error(), kThroughLink);
    EXPECT_EQ(check_install_target(default_dir).error(), kThroughLink);
    fs::create_directories(dir / "moved" / "Programs" / "Vorpa");
    // Creating the folder changes nothing: the way to it still runs through the link, and that is
    // checked before the content.
    EXPECT_EQ(check_install_target(default_dir).error(), kThroughLink);
    EXPECT_EQ(validate_install_dir(dir / "linked" / "Vorpa").error(), kThroughLink);
    const fs::path real_dir = dir / "moved" / "Programs" / "Vorpa";
    // The same folder by its real path is accepted because it exists and is empty.
    EXPECT_TRUE(check_install_target(real_dir).ok()) << check_install_target(real_dir).error();
    EXPECT_EQ(validate_install_dir(dir / "moved" / "VorpaInstaller").error(), kNotIndependent);
    EXPECT_EQ(validate_install_dir(dir / "moved" / "Vorpa" / "x").error(), kNotIndependent);
}

TEST_F(TargetChecks, DataDirectoryMessagesPassThrough) {
    {
        // An empty optional removes the variable. The inner scope ends before the next override,
        // so that the guards nest cleanly.
        EnvGuard unset("LOCALAPPDATA", std::nullopt);
        // The path asked for is harmless. It fails because the protected directories cannot be
        // worked out without LocalAppData, and an unknown location must not count as no conflict.
        EXPECT_EQ(validate_install_dir(dir / "apps").error(), "无法定位 LocalAppData");
    }
    EnvGuard relative("LOCALAPPDATA", "relative");
    EXPECT_EQ(validate_install_dir(dir / "apps").error(), "LocalAppData 目录无效");
}

TEST_F(TargetChecks, InstallTargetEmptyMissingOrRegistered) {
    // A directory that does not exist yet is as good as an empty one, and its missing parents do
    // not matter.
    EXPECT_TRUE(check_install_target(dir / "new" / "vorpa").ok());
    fs::create_directories(dir / "empty");
    EXPECT_TRUE(check_install_target(dir / "empty").ok());

    // The updater's lock file alone leaves a directory empty; a directory of that name or
    // another spelling does not.
    fs::create_directories(dir / "locked");
    // The exception is narrow: exact spelling and a regular file. The cases below break one of
    // these conditions each and are then counted as content.
    test::write_file(dir / "locked" / ".vorpa-updater-transaction.lock", "");
    EXPECT_TRUE(check_install_target(dir / "locked").ok());
    fs::create_directories(dir / "lockdir" / ".vorpa-updater-transaction.lock");
    EXPECT_EQ(check_install_target(dir / "lockdir").error(), kNotEmpty);
    fs::create_directories(dir / "lockcase");
    test::write_file(dir / "lockcase" / ".Vorpa-Updater-Transaction.lock", "");
    EXPECT_EQ(check_install_target(dir / "lockcase").error(), kNotEmpty);
    fs::create_directories(dir / "locklink");
    // The link has the right name but leads nowhere. It is still an entry in the directory, so the
    // directory is not empty.
    if (test::make_symlink_for_case(dir / "nowhere", dir / "locklink" / ".vorpa-updater-transaction.lock")) {
        EXPECT_EQ(check_install_target(dir / "locklink").error(), kNotEmpty);
    }

    // Unregistered content.
    fs::path unregistered = make_install("unregistered");
    // A genuine program of ours is not enough, since only a registration makes a filled directory
    // acceptable.
    EXPECT_EQ(check_install_target(unregistered).error(), kNotEmpty);

    // Registered with a readable version: accepted, but never spelled through a link.
    fs::path registered = make_install("registered");
    set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(registered));
    EXPECT_TRUE(check_install_target(registered).ok());
    // The link leads back to the temporary directory, so via/registered is the registered
    // directory in another spelling. It shows that being registered does not excuse a link on the
    // way, and the next case does the same for a link as the last component.
    ASSERT_TRUE(test::make_host_symlink(dir.path(), dir / "via"));
    EXPECT_EQ(check_install_target(dir / "via" / "registered").error(), kThroughLink);
    ASSERT_TRUE(test::make_host_symlink(registered, dir / "registered-link"));
    EXPECT_EQ(check_install_target(dir / "registered-link").error(), kThroughLink);

    // Registered by a legacy key only: accepted as well.
    fs::path old = make_install("old");
    // The main key still names the directory registered above, so a legacy key is consulted even
    // when the main one points elsewhere.
    set_entry_text(LEGACY_UNINSTALL_KEYS[1], "InstallLocation", path_to_utf8(old));
    EXPECT_TRUE(check_install_target(old).ok());

    // Registered, but the program is another product's or its version is unreadable.
    fs::path foreign = make_install("foreign", "1.0.0", "Other");
    // Here the registration matches, and the refusal comes from the program's own version data.
    // Another product and an unreadable version give different messages.
    set_entry_text(LEGACY_UNINSTALL_KEYS[0], "InstallLocation", path_to_utf8(foreign));
    EXPECT_EQ(check_install_target(foreign).error(), "目标文件没有可核实的 Vorpa 产品版本");
    fs::path bad = make_install("bad", "1.4");
    set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(bad));
    EXPECT_EQ(check_install_target(bad).error(), "无法读取已安装的 Vorpa 版本");

    // Registered, but without vorpa.exe.
    fs::create_directories(dir / "noprogram");
    test::write_file(dir / "noprogram" / "readme.txt", "x");
    set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(dir / "noprogram"));
    // Without the program there is nothing to verify, so the directory is treated like any other
    // with foreign content, in spite of the registration.
    EXPECT_EQ(check_install_target(dir / "noprogram").error(), kNotEmpty);
}

// The marker's name carries the process id of the installer that wrote it. Whether that process
// still runs decides if the file is a leftover to ignore or a sign of work in progress.
TEST_F(TargetChecks, AMarkerFileLeftByAKilledInstallDoesNotTakeTheDirectory) {
    auto ended_child = test::ChildProcess::start_self("MaintenanceLockChild.Wait");
    ASSERT_EQ(ended_child.wait_ready(), "waiting");
    const std::string ended = std::to_string(ended_child.pid());
    // The child must have ended before its id is used in the name, otherwise the marker would
    // count as one in use.
    ASSERT_EQ(ended_child.wait(), 0);
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    const std::string left = ".vorpa-setup-in-progress-" + ended + "-1741338301000000005";
    test::write_file(empty / left, "/tmp/vorpa-updater/transaction-1-2\n");
    // Taken for absent, and left where it is: a check changes nothing.
    EXPECT_TRUE(check_install_target(empty).ok()) << check_install_target(empty).error();
    EXPECT_TRUE(check_missing_install_marker(empty).ok()) << check_missing_install_marker(empty).error();
    EXPECT_EQ(test::read_file(empty / left), "/tmp/vorpa-updater/transaction-1-2\n");

    // The same file of an installer that still runs is its transaction under way.
    auto running = test::ChildProcess::start_self("MaintenanceLockChild.Wait");
    ASSERT_EQ(running.wait_ready(), "waiting");
    const std::string busy = ".vorpa-setup-in-progress-" + std::to_string(running.pid()) + "-1741338301000000005";
    test::write_file(empty / busy, "/tmp/vorpa-updater/transaction-1-2\n");
    // The running installer's file counts as ordinary content, so the answer is that the directory
    // is not empty rather than the recovery message.
    EXPECT_EQ(check_install_target(empty).error(), kNotEmpty);
    EXPECT_TRUE(fs::exists(empty / busy));
    EXPECT_TRUE(fs::exists(empty / left));
    EXPECT_EQ(running.wait(), 0);
}

// A marker can lie in the install directory or in a separate directory under the installer's data,
// whose name is derived from the install path. The second place still works when the install
// directory itself is gone.
TEST_F(TargetChecks, RecoveryMarkersInTheDirectoryAndItsMissingInstallDirectory) {
    const std::string blocked = "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 /tmp/vorpa-updater/transaction-1-2";
    fs::path app = dir / "app";
    fs::create_directories(app);
    EXPECT_TRUE(check_missing_install_marker(app).ok());

    // The install directory stays empty here. The block comes solely from the marker kept under
    // the installer's data.
    write_marker(missing_install_dir(installer_data(), app));
    EXPECT_EQ(check_missing_install_marker(app).error(), blocked);
    EXPECT_EQ(check_install_target(app).error(), blocked);
    // Even a directory that does not exist (any more) is blocked by it.
    write_marker(missing_install_dir(installer_data(), dir / "gone"));
    EXPECT_EQ(check_install_target(dir / "gone").error(), blocked);

    // Nothing is remembered between calls: once the marker is removed from disk, the same
    // directory is accepted again.
    fs::remove_all(missing_install_dir(installer_data(), app));
    EXPECT_TRUE(check_install_target(app).ok());
    write_marker(app);
    // This variant is given the installer's data directory instead of finding it through the
    // environment, and it must reach the same answer.
    EXPECT_EQ(check_missing_install_marker_in(installer_data(), app).error(), blocked);
    EXPECT_EQ(check_install_target(app).error(), blocked);
}

TEST_F(TargetChecks, MissingInstallDirectoryName) {
    fs::create_directories(dir / "Apps");
    fs::path name = missing_install_dir(installer_data(), dir / "Apps" / "Vorpa");
    // Rebuilds the key by hand: the existing part is resolved by canonical, and the rest, which
    // need not exist, is appended. A temporary directory /tmp/x gives /tmp/x/apps/vorpa, and the
    // loop turns that into \tmp\x\apps\vorpa before it is hashed.
    std::string key = path_to_utf8(fs::canonical(dir.path())) + "/apps/vorpa";
    for (char& c : key) c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(name, installer_data() / ("missing-install-" + sha256_hex(key)));
    // Other spellings of the same directory share it.
    EXPECT_EQ(missing_install_dir(installer_data(), dir / "apps" / "VORPA" / ""), name);
    // The directory name holds a hash of the whole key, so paths that differ in one character do
    // not share a recovery directory.
    EXPECT_NE(missing_install_dir(installer_data(), dir / "Apps" / "Vorpa2"), name);
    // A path that cannot be made canonical is keyed as written.
    fs::path relative = missing_install_dir(installer_data(), "Rel/Dir");
    EXPECT_EQ(relative, installer_data() / ("missing-install-" + sha256_hex("rel\\dir")));
}

// A program counts as ours when the main key names this directory and holds the digest of the
// file's present content. The steps change one of these at a time, and each mismatch gives
// foreign.
TEST_F(TargetChecks, UninstallProgramAbsentOursOrForeign) {
    fs::path app = make_install("app");
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::absent());

    const std::string bytes = "the installer's own bytes";
    test::write_file(app / "uninstall.exe", bytes);
    // No registration at all.
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::foreign());

    set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(dir / "APP"));  // another spelling of the same directory
    set_entry_text(kUninstallKey, "UninstallEntrySha256", sha256_hex(bytes));
    // The status carries the size of the file found, which is the figure the space calculation
    // counts for the old copy.
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::ours(bytes.size()));

    // The digest is compared exactly: upper case is not ours.
    std::string upper = sha256_hex(bytes);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    set_entry_text(kUninstallKey, "UninstallEntrySha256", upper);
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::foreign());
    set_entry_text(kUninstallKey, "UninstallEntrySha256", "");
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::foreign());

    // A digest registered for another directory does not vouch for this one.
    set_entry_text(kUninstallKey, "UninstallEntrySha256", sha256_hex(bytes));
    // Both values must speak for the same directory. The digest alone would match here, as the
    // file has not changed.
    set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(dir / "elsewhere"));
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::foreign());
    // The registered location is UTF-8 text, a Chinese name too.
    fs::path chinese = make_install("柏舟");
    test::write_file(chinese / "uninstall.exe", bytes);
    set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(chinese));
    EXPECT_EQ(*check_dir_uninstall_program(chinese), UninstallProgramStatus::ours(bytes.size()));
    // Changed file content is not ours either.
    set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(app));
    // One added byte changes the digest while the registration stays correct.
    test::write_file(app / "uninstall.exe", bytes + "!");
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::foreign());
}

// Older registrations hold no digest. Instead the key must name the directory, its uninstall
// string must start this very file, and the file must carry the product's version.
TEST_F(TargetChecks, UninstallProgramVouchedForByALegacyKey) {
    fs::path app = make_install("app");
    const std::string program = test::elf_with_version_section(test::product_version_block("柏舟AI", "0.9.0"));
    test::write_file(app / "uninstall.exe", program);
    set_entry_text(LEGACY_UNINSTALL_KEYS[1], "InstallLocation", path_to_utf8(app));
    // The path is given without quotes and with an argument after it, while a later step uses the
    // quoted form. Both must resolve to the same file.
    set_entry_text(LEGACY_UNINSTALL_KEYS[1], "UninstallString", path_to_utf8(app / "uninstall.exe") + " /S");
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::ours(program.size()));

    // A legacy key with a subkey of its own is passed over.
    uninstall_entry(std::string(LEGACY_UNINSTALL_KEYS[1]) + "\\child");
    // Key and file are otherwise unchanged, so the subkey alone turns the answer to foreign. It is
    // deleted again, because the steps that follow need the key to be considered.
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::foreign());
    ASSERT_TRUE(uninstall_entry(LEGACY_UNINSTALL_KEYS[1]).delete_subkey("child").ok());

    // The uninstall string must start exactly this file.
    set_entry_text(LEGACY_UNINSTALL_KEYS[1], "UninstallString", "\"" + path_to_utf8(app / "other.exe") + "\"");
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::foreign());

    // The first key that passes decides: its file without the product's version is foreign.
    set_entry_text(LEGACY_UNINSTALL_KEYS[0], "InstallLocation", path_to_utf8(app));
    set_entry_text(LEGACY_UNINSTALL_KEYS[0], "UninstallString", "\"" + path_to_utf8(app / "uninstall.exe") + "\"");
    // The second legacy key still names other.exe and fails, so this answer rests on the first key
    // alone.
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::ours(program.size()));
    test::write_file(app / "uninstall.exe", "no version here");
    EXPECT_EQ(*check_dir_uninstall_program(app), UninstallProgramStatus::foreign());
}

TEST_F(TargetChecks, UninstallProgramThatIsNoPlainFileIsForeign) {
    // The digest of empty content is registered on purpose. A check that read the entry without
    // looking at its kind and got no bytes would find a match, so only the test for a regular file
    // can give foreign.
    set_entry_text(kUninstallKey, "UninstallEntrySha256", sha256_hex(""));
    fs::path a = make_install("a");
    set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(a));
    fs::create_directories(a / "uninstall.exe");
    EXPECT_EQ(*check_dir_uninstall_program(a), UninstallProgramStatus::foreign());

    fs::path b = make_install("b");
    // The link's target is empty for the same reason: following the link would produce exactly the
    // registered digest.
    test::write_file(dir / "target.exe", "");
    if (test::make_symlink_for_case(dir / "target.exe", b / "uninstall.exe")) {
        set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(b));
        EXPECT_EQ(*check_dir_uninstall_program(b), UninstallProgramStatus::foreign());
    }

    // A pipe would block a reader forever; it is simply not ours.
    fs::path c = make_install("c");
    // Opening a pipe for reading waits until a writer appears, so the kind of entry must be
    // settled before any attempt to hash it. The case is left out where such an entry cannot be
    // made.
    if (test::make_reader_blocking_entry(c / "uninstall.exe")) {
        set_entry_text(kUninstallKey, "InstallLocation", path_to_utf8(c));
        EXPECT_EQ(*check_dir_uninstall_program(c), UninstallProgramStatus::foreign());
    }
}

TEST_F(TargetChecks, HashFileHex) {
    // 24593 bytes, which is not a multiple of 8192, so a reader working in blocks also has to
    // handle a short last one.
    const std::string big(3 * 8192 + 17, 'v');
    test::write_file(dir / "big", big);
    EXPECT_EQ(*platform::hash_file_hex(dir / "big"), sha256_hex(big));
    EXPECT_EQ(*platform::hash_file_hex(dir / "big"), std::string(*platform::hash_file_hex(dir / "big")));
    test::write_file(dir / "empty", "");
    // A fixed value instead of sha256_hex, so that this case does not depend on the program's own
    // hashing to be right.
    EXPECT_EQ(*platform::hash_file_hex(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto missing = platform::hash_file_hex(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "无法读取 " + path_to_utf8(dir / "missing") + "：" + platform::os_error_from_code(ENOENT).text());
    fs::create_directories(dir / "folder");
    auto folder = platform::hash_file_hex(dir / "folder");
    ASSERT_FALSE(folder.ok());
    // A directory fails with a different opening than a missing file. Only that opening is
    // compared, and the system's text after it is left open.
    EXPECT_TRUE(folder.error().starts_with("无法校验 " + path_to_utf8(dir / "folder") + "：")) << folder.error();
}

// The question is whether any entry stands under one of the program's names, whatever its kind. A
// directory called vorpa.exe or a dangling link of that name therefore counts as present, just
// like a regular file.
TEST_F(TargetChecks, ProgramFilesAbsent) {
    EXPECT_TRUE(*program_files_absent(dir / "missing"));
    fs::create_directories(dir / "empty");
    EXPECT_TRUE(*program_files_absent(dir / "empty"));
    fs::create_directories(dir / "owned");
    // The ownership file counts by itself, even with no program beside it.
    test::write_file(dir / "owned" / ".vorpa-install-owned.json", "{}");
    EXPECT_FALSE(*program_files_absent(dir / "owned"));
    fs::create_directories(dir / "folder" / "vorpa.exe");
    EXPECT_FALSE(*program_files_absent(dir / "folder"));
    fs::create_directories(dir / "link");
    if (test::make_symlink_for_case(dir / "nowhere", dir / "link" / "vorpa.exe")) {
        EXPECT_FALSE(*program_files_absent(dir / "link"));
    }
    test::write_file(dir / "file", "x");
    EXPECT_TRUE(*program_files_absent(dir / "file"));  // nothing can lie below a file
}

TEST(PathKeys, LowerCaseKeyAndDepth) {
    // Letters outside ASCII are lowered too, so a byte-wise conversion would not be enough.
    EXPECT_EQ(lowercase_path_key(path_from_utf8("/Tmp/ÄÖ/VORPA")), path_from_utf8("/tmp/äö/vorpa"));
    // A byte that is not valid UTF-8 becomes U+FFFD, the bytes EF BF BD. The key can thus always
    // be written as text, but it may differ from the name on disk and should serve for comparing,
    // not for opening files.
    EXPECT_EQ(lowercase_path_key(path_from_utf8("/a/\xff")), path_from_utf8("/a/\xef\xbf\xbd"));
    // The root counts as one level, while "." and a trailing separator add nothing: "/a/./b/" is
    // the root, a and b, which makes 3. A relative path has no root, so "a/b" is 2.
    EXPECT_EQ(path_depth("/"), 1u);
    EXPECT_EQ(path_depth("/a"), 2u);
    EXPECT_EQ(path_depth("/a/b"), 3u);
    EXPECT_EQ(path_depth("/a/./b/"), 3u);
    EXPECT_EQ(path_depth("/a/b/c/d"), 5u);
    EXPECT_EQ(path_depth("a/b"), 2u);
}

TEST(PathKeys, OneSpellingOfTheRequestedDirectory) {
    // Pairs of typed and expected text. Only separators and "." are tidied: resolving ".." here
    // would turn "/Apps/../Vorpa/" into a valid path and hide it from validate_install_dir, which
    // refuses it.
    const std::pair<const char*, const char*> cases[] = {
        {"/Apps/Vorpa/", "/Apps/Vorpa"}, {"/Apps//Vorpa//", "/Apps/Vorpa"}, {"/Apps/./Vorpa/.", "/Apps/Vorpa"},
        {"/Apps/Vorpa", "/Apps/Vorpa"},  {"/", "/"},
        // ".." and relative paths stay as typed, so that the checks still refuse them.
        {"/Apps/../Vorpa/", "/Apps/../Vorpa"}, {"Vorpa/", "Vorpa"}, {"", ""},
    };
    // In the system's own separators (Windows joins names with a backslash).
    for (const auto& [typed, normalized] : cases)
        EXPECT_EQ(path_to_utf8(normalize_install_dir(typed).make_preferred()),
                  path_to_utf8(path_from_utf8(normalized).make_preferred()))
            << typed;
}

}  // namespace
}  // namespace vorpa::deploy
