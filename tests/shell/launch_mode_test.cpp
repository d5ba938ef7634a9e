/*
 * Checks how a start of the setup program becomes an installation, maintenance, a hand-off
 * followed by exit, or an error with its message. The first tests feed decide_launch_mode() with
 * scripted facts through Decision, so no registry or process is involved. The next ones store a
 * registration through Registry, read it back, and pass that same reader to the decision. The last
 * group runs relaunch_from_maintenance_copy() on real files, with a recording program in place of
 * the installer and LOCALAPPDATA pointing into a temporary directory.
 */
#include "shell/launch_mode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/path_text.h"
#include "core/unicode_case.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "support/start_record.h"
#include "support/system_path.h"
#include "support/temp_dir.h"
#include "support/user_registry.h"

namespace vorpa::shell {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_file;
using test::TempDir;
using test::write_file;
using Kind = LaunchMode::Kind;

// The decision with a scripted registration and hand-off.
struct Decision {
    // Set registered and hand_off_result before calling decide(). The list of hand-offs and the
    // read count add up over all calls on the same object.
    std::optional<fs::path> registered;
    Status hand_off_result;
    std::vector<fs::path> handed_off;
    int registry_reads = 0;

    LaunchMode decide(std::optional<fs::path> exe, std::vector<std::string> args) {
        LaunchFacts facts;
        facts.executable = std::move(exe);
        facts.arguments = std::move(args);
        // Captures this, so reads are counted in the test's own Decision although facts is gone
        // when decide() returns.
        facts.registered_location = [this] {
            ++registry_reads;
            return registered;
        };
        // Directory identity is tested with the registered installations; here letter case
        // and a trailing separator stand for "another form of the same directory".
        facts.same_install_dir = [](const fs::path& a, const fs::path& b) {
            // On Windows the preferred separator is a wide character; the cast makes it comparable
            // with the UTF-8 text below and loses nothing, since it is ASCII.
            constexpr char kSeparator = static_cast<char>(fs::path::preferred_separator);
            // "/HOME/u/vorpa/" first becomes "/home/u/vorpa/" and, after the loops below,
            // "/home/u/vorpa", which equals the key of "/home/u/Vorpa". The loops stop at one
            // character, so that a root directory does not turn into empty text.
            auto key = [](const fs::path& p) { return unicode_lower(path_to_utf8(p.lexically_normal())); };
            auto ka = key(a), kb = key(b);
            while (ka.size() > 1 && ka.back() == kSeparator) ka.pop_back();
            while (kb.size() > 1 && kb.back() == kSeparator) kb.pop_back();
            return ka == kb;
        };
        facts.hand_off = [this](const fs::path& e) {
            handed_off.push_back(e);
            return hand_off_result;
        };
        return decide_launch_mode(facts);
    }
};

TEST(LaunchMode, PlainStartInstallsWithoutReadingTheRegistry) {
    Decision d;
    d.registered = test::system_path("/home/u/Vorpa");
    // The option has to match in letter case: "--UNINSTALL" does not count, so this is a plain
    // start even though a registration exists.
    auto mode = d.decide(test::system_path("/dl/VorpaSetup.exe"), {"--UNINSTALL", "-platform", "offscreen"});
    EXPECT_EQ(mode.kind, Kind::Install);
    EXPECT_EQ(d.registry_reads, 0);
}

TEST(LaunchMode, UninstallOptionOpensTheRegisteredDirectoryOrTheMissingRegistration) {
    Decision d;
    d.registered = test::system_path("/home/u/Vorpa");
    auto mode = d.decide(test::system_path("/x/VorpaSetup.exe"), {"--uninstall"});
    EXPECT_EQ(mode.kind, Kind::Maintain);
    EXPECT_EQ(mode.directory, test::system_path("/home/u/Vorpa"));
    // With the registration gone, --uninstall still opens maintenance, only without a directory;
    // it is not an error.
    d.registered.reset();
    mode = d.decide(test::system_path("/x/VorpaSetup.exe"), {"--uninstall"});
    EXPECT_EQ(mode.kind, Kind::Maintain);
    EXPECT_FALSE(mode.directory);
}

TEST(LaunchMode, UninstallFromMustNameTheRegisteredDirectory) {
    Decision d;
    d.registered = test::system_path("/home/u/Vorpa");
    // Another spelling of the registered directory opens the registered path.
    auto mode = d.decide(test::system_path("/x/VorpaSetup.exe"), {"--uninstall", "--uninstall-from", test::system_path_text("/HOME/u/vorpa/")});
    EXPECT_EQ(mode.kind, Kind::Maintain);
    EXPECT_EQ(mode.directory, test::system_path("/home/u/Vorpa"));
    // Covers another directory and the option with no directory after it. Both end in the same
    // error.
    for (auto args : std::vector<std::vector<std::string>>{{"--uninstall-from", test::system_path_text("/home/u/Other")}, {"--uninstall-from"}}) {
        mode = d.decide(test::system_path("/x/VorpaSetup.exe"), args);
        EXPECT_EQ(mode.kind, Kind::Error);
        EXPECT_EQ(mode.message, "此目录没有当前用户的 Vorpa 卸载登记。");
    }
    // The directory is UTF-8 text, a Chinese name too.
    d.registered = test::system_path("/home/u/柏舟");
    mode = d.decide(test::system_path("/x/VorpaSetup.exe"), {"--uninstall-from", test::system_path_text("/home/u/柏舟")});
    EXPECT_EQ(mode.kind, Kind::Maintain);
    EXPECT_EQ(mode.directory, test::system_path("/home/u/柏舟"));
    // Here the missing registration is an error, unlike with a bare --uninstall, because a
    // directory was named and nothing matches it.
    d.registered.reset();
    mode = d.decide(test::system_path("/x/VorpaSetup.exe"), {"--uninstall-from", test::system_path_text("/home/u/Vorpa")});
    EXPECT_EQ(mode.kind, Kind::Error);
    // Holds for each decide() call above: none of these starts of VorpaSetup.exe reaches the
    // hand-off, whether it succeeds or fails.
    EXPECT_TRUE(d.handed_off.empty());
}

// The command line is UTF-8 text: a directory with Chinese characters is the registered one.
TEST(LaunchMode, UninstallFromADirectoryWithChineseCharacters) {
    Decision d;
    d.registered = test::system_path("/home/张伟/柏舟AI");
    auto mode = d.decide(test::system_path("/x/VorpaSetup.exe"), {"--uninstall-from", test::system_path_text("/home/张伟/柏舟AI")});
    EXPECT_EQ(mode.kind, Kind::Maintain) << mode.message;
    EXPECT_EQ(mode.directory, test::system_path("/home/张伟/柏舟AI"));
}

TEST(LaunchMode, UninstallProgramHandsOverForItsOwnRegisteredDirectory) {
    Decision d;
    d.registered = test::system_path("/home/u/Vorpa");
    // The name in capitals counts; an option naming another directory is ignored.
    auto mode = d.decide(test::system_path("/home/u/Vorpa/UNINSTALL.EXE"), {"--uninstall-from", test::system_path_text("/elsewhere")});
    EXPECT_EQ(mode.kind, Kind::Exit);
    // The hand-off receives the path of the running program as it was given, capitals included,
    // and not the spelling from the registration.
    EXPECT_EQ(d.handed_off, (std::vector<fs::path>{test::system_path_text("/home/u/Vorpa/UNINSTALL.EXE")}));
    // A failed hand-off turns Exit into Error and its text is passed on unchanged. The next call
    // has no arguments, so the program's name alone selects this path.
    d.hand_off_result = fail("无法打开卸载程序：x (os error 2)");
    mode = d.decide(test::system_path("/home/u/Vorpa/uninstall.exe"), {});
    EXPECT_EQ(mode.kind, Kind::Error);
    EXPECT_EQ(mode.message, "无法打开卸载程序：x (os error 2)");
}

TEST(LaunchMode, UninstallProgramOutsideTheRegisteredDirectoryIsAnError) {
    Decision d;
    d.registered = test::system_path("/home/u/Vorpa");
    // The option names the registered directory, but for a program called uninstall.exe its own
    // location decides. /tmp is not registered, so nothing is handed over.
    auto mode = d.decide(test::system_path("/tmp/uninstall.exe"), {"--uninstall-from", test::system_path_text("/home/u/Vorpa")});
    EXPECT_EQ(mode.kind, Kind::Error);
    EXPECT_EQ(mode.message, "此目录没有当前用户的 Vorpa 卸载登记。");
    EXPECT_TRUE(d.handed_off.empty());
}

TEST(LaunchMode, UnknownOrUnreadableExecutableNameIsNotTheUninstallProgram) {
    EXPECT_FALSE(runs_as_uninstall(std::nullopt));
    // The whole file name has to match, so a further extension rules it out.
    EXPECT_FALSE(runs_as_uninstall(fs::path("/x/uninstall.exe.bak")));
    // The byte \xff cannot occur in UTF-8. Such a name must give a plain false, not an exception.
    EXPECT_FALSE(runs_as_uninstall(fs::path("/x/uninstall\xff.exe")));
    EXPECT_TRUE(runs_as_uninstall(fs::path("/x/Uninstall.Exe")));
}

// The directory is declared first because the user registry is placed inside it; destruction runs
// in reverse, so the directory outlives the registry.
struct Registry {
    TempDir dir;
    test::UserRegistry registry{dir / "config"};

    // Returns void because ASSERT_TRUE leaves the function with a bare return. A failure here is
    // recorded, but the calling test carries on.
    void set_location(const platform::RegistryValue& value) {
        auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
        ASSERT_TRUE(key);
        ASSERT_TRUE(key->set_value("InstallLocation", value));
    }
};

TEST(RegisteredLocation, TextValueAsStoredAndNothingOtherwise) {
    Registry registry;
    // No registration is a successful result holding no value. A store that cannot be read gives a
    // failed result instead, and the tests further down rely on that difference.
    EXPECT_EQ(read_registered_install_location().value(), std::nullopt);
    // A number under the right name counts as no registration; it is neither converted nor
    // reported as an error.
    registry.set_location(platform::registry_dword_value(1));
    EXPECT_EQ(read_registered_install_location().value(), std::nullopt);
    // The spaces at both ends must come back untouched, so the reader may not trim the path.
    registry.set_location(platform::registry_text_value(" /home/u/柏舟 "));
    EXPECT_EQ(read_registered_install_location().value(), path_from_utf8(" /home/u/柏舟 "));
    // The expandable text type is accepted just like plain text.
    registry.set_location(platform::registry_text_value("/home/u/Vorpa", platform::kRegExpandSz));
    EXPECT_EQ(read_registered_install_location().value(), fs::path("/home/u/Vorpa"));
}

// Every start for the maintenance of the registered installation ends with the message; a
// plain start reads nothing.
void expect_every_maintenance_start_fails_with(const std::string& message) {
    LaunchFacts facts;
    facts.registered_location = &read_registered_install_location;
    // Each directory counts as the registered one, so an error below cannot come from a mismatch
    // and has to come from reading the registration.
    facts.same_install_dir = [](const fs::path&, const fs::path&) { return true; };
    bool handed_off = false;
    facts.hand_off = [&](const fs::path&) {
        handed_off = true;
        return Status();
    };
    // One start for each way into maintenance: the bare option, the option with a directory, and
    // the program's own name.
    const std::pair<fs::path, std::vector<std::string>> starts[] = {
        {"/x/VorpaSetup.exe", {"--uninstall"}},
        {"/x/VorpaSetup.exe", {"--uninstall", "--uninstall-from", "/home/u/Vorpa"}},
        {"/home/u/Vorpa/uninstall.exe", {}},
    };
    for (const auto& [exe, args] : starts) {
        facts.executable = exe;
        facts.arguments = args;
        LaunchMode mode = decide_launch_mode(facts);
        EXPECT_EQ(mode.kind, Kind::Error) << exe;
        EXPECT_EQ(mode.message, message) << exe;
    }
    EXPECT_FALSE(handed_off);
    // The store is still unreadable at this point. Getting Install instead of Error therefore
    // shows that a plain start does not depend on it.
    facts.arguments = {};
    facts.executable = fs::path("/x/VorpaSetup.exe");
    EXPECT_EQ(decide_launch_mode(facts).kind, Kind::Install) << "a plain start reads nothing";
}

#ifdef _WIN32
// The registry is the system's own here: what Windows shows of a registration that cannot be
// read is a key whose access list keeps this user from reading it. The maintenance page names
// that error instead of "no registration", however the program was started for it.
TEST(RegisteredLocation, AStoreThatCannotBeReadIsItsErrorNotAMissingRegistration) {
    Registry registry;
    registry.set_location(platform::registry_text_value(test::system_path_text("/home/u/Vorpa")));
    // Declared after the value has been stored and kept in scope to the end, so each read below
    // meets the refusal. The braces matter: with parentheses the line would declare a function.
    test::UnreadableKey unreadable{std::string(kUninstallKeyPath)};
    auto opened = platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
    // Confirms that the key really is unreadable; otherwise the checks below would prove nothing.
    // The same error supplies the text they expect.
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, platform::OsError::Kind::AccessDenied);
    const std::string message = "无法打开当前用户安装登记 " + opened.error().text();

    auto location = read_registered_install_location();
    ASSERT_FALSE(location.ok());
    EXPECT_EQ(location.error(), message);
    expect_every_maintenance_start_fails_with(message);
}
#else
TEST(RegisteredLocation, AStoreThatCannotBeReadIsItsErrorNotAMissingRegistration) {
    // current-user.json cut short or garbled: the maintenance page names the store's own error
    // instead of "no registration", however the program was started for it.
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"truncated", [](const fs::path& file) { write_file(file, read_file(file).substr(0, read_file(file).size() / 2)); }},
        {"empty", [](const fs::path& file) { write_file(file, ""); }},
        {"garbled", [](const fs::path& file) { write_file(file, std::string("\x00\xff{\"x\":", 6)); }},
        {"not an object", [](const fs::path& file) { write_file(file, "[]"); }},
        {"a directory", [](const fs::path& file) {
             // The file has to go first, as a directory cannot be created under a name that is
             // taken.
             fs::remove(file);
             fs::create_directory(file);
         }},
    };
    for (const auto& [name, corrupt] : cases) {
        SCOPED_TRACE(name);
        // A new store for each case, so the damage done by one does not carry over to the next.
        Registry registry;
        registry.set_location(platform::registry_text_value("/home/u/Vorpa"));
        const fs::path store = registry.dir / "config" / "vorpa-setup" / "registry" / "current-user.json";
        corrupt(store);
        auto opened = platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
        ASSERT_FALSE(opened.ok());
        const std::string message = "无法打开当前用户安装登记 " + opened.error().text();
        // The message has to name the damaged file, so that a user can find it.
        EXPECT_NE(message.find("registry store " + path_to_utf8(store)), std::string::npos) << message;

        auto location = read_registered_install_location();
        ASSERT_FALSE(location.ok());
        EXPECT_EQ(location.error(), message);

        expect_every_maintenance_start_fails_with(message);
    }
}

#endif

// A stand-in for the installer: a program that records how it was started.
struct HandOff {
    // Declared first because the members below are built from its path; it is also destroyed last,
    // after those that use it.
    TempDir dir;
    // Must be in place before the hand-off runs, because the data directory is looked up through
    // this variable. The field data below spells out the resulting path.
    EnvGuard local{"LOCALAPPDATA", path_to_utf8(dir / "local")};
    fs::path data = dir / "local" / "VorpaInstaller";
    fs::path install = dir / "Vorpa";
    test::StartRecord record{dir / "started"};

    HandOff() {
        // Only the installed side is created. The data directory stays absent, so each test
        // decides whether a maintenance copy already exists.
        fs::create_directories(install);
        fs::copy_file(path_from_utf8(VORPA_TEST_START_RECORDER), install / "uninstall.exe");
    }
    std::string wait_started() const { return record.wait(); }
    std::string expected_record() const { return test::hand_off_record(data, install); }
};

TEST(HandOffToMaintenanceCopy, MissingCopyIsRestoredFromItselfAndStarted) {
    HandOff h;
    ASSERT_TRUE(relaunch_from_maintenance_copy(h.install / "uninstall.exe"));
    EXPECT_EQ(h.wait_started(), h.expected_record());
    // Equal bytes show that the copy was made from the program that was passed in.
    EXPECT_EQ(read_file(h.data / "VorpaSetup.exe"), read_file(h.install / "uninstall.exe"));
    // The job directory is gone again.
    for (const auto& entry : fs::directory_iterator(h.data))
        EXPECT_EQ(entry.path().filename(), "VorpaSetup.exe");
}

TEST(HandOffToMaintenanceCopy, ExistingCopyIsStartedAsItIsEvenWhileLocked) {
    HandOff h;
    fs::create_directories(h.data);
    // Bytes after a program's image do not keep it from starting.
    write_file(h.data / "VorpaSetup.exe", read_file(h.install / "uninstall.exe") + "# the maintenance copy\n");
    // On POSIX systems a newly written file has no execute permission, and the start would fail
    // without this line.
    fs::permissions(h.data / "VorpaSetup.exe", fs::perms::owner_all);
    // Held by "another process". Here the stand-in's probe meets a sharing violation. On Windows
    // the copy is held as a running program holds its file (reads only shared): a file that
    // shares no reads could not be started at all.
#ifdef _WIN32
    constexpr unsigned kHeldShare = platform::kShareRead;
#else
    constexpr unsigned kHeldShare = platform::kShareNone;
#endif
    // Stays open until the test ends, so the file is held both while the hand-off looks at it and
    // while the program starts.
    auto lock = platform::File::open(h.data / "VorpaSetup.exe", {.access = platform::kAccessRead, .share = kHeldShare});
    ASSERT_TRUE(lock);
    ASSERT_TRUE(relaunch_from_maintenance_copy(h.install / "uninstall.exe"));
    EXPECT_EQ(h.wait_started(), h.expected_record());
    // uninstall.exe does not contain this marker. Finding it afterwards proves that the existing
    // copy was started and not replaced.
    EXPECT_NE(read_file(h.data / "VorpaSetup.exe").find("# the maintenance copy"), std::string::npos);
}

TEST(HandOffToMaintenanceCopy, FailuresCarryTheirMessages) {
    {
        // Each case has its own block, so its directories and environment are gone before the next
        // HandOff is built.
        HandOff h;
        // The installer data directory cannot be created: a file is in its way.
        fs::create_directories(h.dir / "local");
        write_file(h.data, "not a directory");
        auto handed = relaunch_from_maintenance_copy(h.install / "uninstall.exe");
        ASSERT_FALSE(handed);
        // rfind() with position 0 can match only at the very start, so this is a prefix test. The
        // rest of the message is left open because it depends on the system.
        EXPECT_EQ(handed.error().rfind("无法创建维护目录：", 0), 0u) << handed.error();
    }
    {
        HandOff h;
        auto handed = relaunch_from_maintenance_copy(h.install / "missing.exe");
        ASSERT_FALSE(handed);
        EXPECT_EQ(handed.error().rfind("无法恢复卸载程序：", 0), 0u) << handed.error();
        // A failed restore must not leave a file under the final name, since the next start would
        // take it for an existing copy.
        EXPECT_FALSE(fs::exists(h.data / "VorpaSetup.exe"));
    }
    {
        HandOff h;
        fs::create_directories(h.data);
        // An existing copy is not checked or restored from uninstall.exe, so its bad content shows
        // up only when it is started.
        write_file(h.data / "VorpaSetup.exe", "not a program");
        auto handed = relaunch_from_maintenance_copy(h.install / "uninstall.exe");
        ASSERT_FALSE(handed);
        EXPECT_EQ(handed.error().rfind("无法打开卸载程序：", 0), 0u) << handed.error();
    }
    {
        HandOff h;
        platform::arm_fault(platform::FaultPoint::Rename, 1);
        auto handed = relaunch_from_maintenance_copy(h.install / "uninstall.exe");
        // Disarmed before the first assertion: ASSERT_FALSE can leave the test early, and a fault
        // still armed would reach the tests after it.
        platform::clear_faults();
        ASSERT_FALSE(handed);
        EXPECT_EQ(handed.error().rfind("发布安装目录失败 ", 0), 0u) << handed.error();
        // The iterator throws if the directory is missing, so this also shows that the data
        // directory itself was created and remains, empty.
        EXPECT_EQ(std::distance(fs::directory_iterator(h.data), fs::directory_iterator()), 0);  // job dir dropped
    }
    {
        HandOff h;
        // Declared after h, so it overrides the value set there and is undone first when the block
        // ends.
        EnvGuard no_local("LOCALAPPDATA", std::nullopt);
        auto handed = relaunch_from_maintenance_copy(h.install / "uninstall.exe");
        ASSERT_FALSE(handed);
        EXPECT_EQ(handed.error(), "无法定位 LocalAppData");
    }
}

}  // namespace
}  // namespace vorpa::shell
