// The real VorpaSetup program as a child process: the window that cannot load, and the hand-off
// of uninstall.exe to the maintenance copy. Here it runs under the offscreen platform; on Windows
// the deployed VorpaSetup.exe runs, started as Windows starts it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <chrono>
#include <optional>
#include <thread>

#include "platform/process.h"
#include "platform/registry.h"
#include "shell/launch_mode.h"
#include "support/process_end.h"
#include "support/start_record.h"
#include "support/temp_dir.h"

namespace vorpa::shell {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_file;
using test::TempDir;
using test::write_file;

const fs::path kProgram = VORPA_SETUP_PROGRAM;

// A user of its own: LOCALAPPDATA in a temporary directory, and here the registry store and the
// runtime directory too. On Windows the program under test reads the registration from the
// current user's hive of the test prefix (it cannot take over a test's redirected one): a
// registration made there is removed again at the end.
struct User {
    TempDir dir;
    EnvGuard local{"LOCALAPPDATA", (dir / "local").string()};
#ifndef _WIN32
    EnvGuard config{"XDG_CONFIG_HOME", (dir / "config").string()};
    EnvGuard runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    EnvGuard platform{"QT_QPA_PLATFORM", "offscreen"};
#endif
    fs::path data = dir / "local" / "VorpaInstaller";
    fs::path install = dir / "Programs" / "Vorpa";
    fs::path stderr_file = dir / "stderr.txt";
    bool registered = false;
    std::optional<EnvGuard> imports_guard;

    User() {
        fs::create_directories(dir / "local");
        fs::create_directories(install);
#ifndef _WIN32
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
#endif
    }
    ~User() {
#ifdef _WIN32
        if (!registered) return;
        auto base = platform::open_registry_key(platform::RegistryHive::CurrentUser, "", platform::RegistryAccess::All);
        if (base) (void)base->delete_subkey(kUninstallKeyPath);
#endif
    }

    void register_install() {
#ifdef _WIN32
        ASSERT_FALSE(platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath))
            << "the test prefix's user has a registration: a test left it";
#endif
        auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
        ASSERT_TRUE(key);
        registered = true;
        ASSERT_TRUE(key->set_value("InstallLocation", platform::registry_text_value(install.string())));
    }

    // Makes the window's forms fail for programs started from `folder`, with a module whose
    // QtQuick.Controls.Basic cannot load found before the toolkit's own. A program that carries
    // its Qt (the Windows build) looks for modules beside itself before its own; elsewhere the
    // module's folder is named by QML_IMPORT_PATH.
    void break_forms_of_programs_in([[maybe_unused]] const fs::path& folder) {
#ifdef _WIN32
        const fs::path imports = folder;
#else
        const fs::path imports = dir / "broken-imports";
        imports_guard.emplace("QML_IMPORT_PATH", imports.string());
#endif
        fs::create_directories(imports / "QtQuick" / "Controls" / "Basic");
        write_file(imports / "QtQuick" / "Controls" / "Basic" / "qmldir",
                   "module QtQuick.Controls.Basic\nplugin vorpa_missing_plugin\n");
    }

    // The program, whose forms fail: a copy of it alone in a folder of its own, and the broken
    // module with it.
    fs::path program_with_broken_forms() {
        const fs::path folder = dir / "download";
        fs::create_directories(folder);
        fs::copy_file(kProgram, folder / kProgram.filename(), fs::copy_options::overwrite_existing);
        break_forms_of_programs_in(folder);
        return folder / kProgram.filename();
    }

    // Runs the program with its standard error appended to stderr_file; its exit code.
    std::uint32_t run(const fs::path& program, const std::vector<std::string>& arguments) {
#ifdef _WIN32
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE errors = CreateFileW(stderr_file.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(errors, INVALID_HANDLE_VALUE);
        // The child takes this process's standard error handle.
        HANDLE own = GetStdHandle(STD_ERROR_HANDLE);
        SetStdHandle(STD_ERROR_HANDLE, errors);
        auto process = platform::start_process(program, {.arguments = arguments});
        SetStdHandle(STD_ERROR_HANDLE, own);
        CloseHandle(errors);
#else
        std::vector<std::string> shell_args{"-c", "exec \"$0\" \"$@\" 2>>\"$VORPA_TEST_STDERR\"", program.string()};
        shell_args.insert(shell_args.end(), arguments.begin(), arguments.end());
        auto process = platform::start_process(
            "/bin/sh", {.arguments = shell_args, .added_variable = std::pair{"VORPA_TEST_STDERR", stderr_file.string()}});
#endif
        EXPECT_TRUE(process) << process.error().text();
        if (!process) return 0xFFFFFFFF;
        auto code = test::exit_code_when_ended(*process);
        EXPECT_TRUE(code) << "the program did not end";
        return code.value_or(0xFFFFFFFF);
    }

    std::string error_output() const { return fs::exists(stderr_file) ? read_file(stderr_file) : std::string(); }
};

TEST(InstallerProgram, BrokenFormsEndWithStatusOneAndTheErrorOnStandardError) {
    User user;
    EXPECT_EQ(user.run(user.program_with_broken_forms(), {}), 1u);
    const std::string errors = user.error_output();
    EXPECT_NE(errors.find("Error: 无法创建安装程序窗口："), std::string::npos) << errors;
}

// Runs the registered directory's uninstall.exe with a maintenance copy that records how it was
// started: the hand-off starts it in its own folder with the registered directory and exits.
void expect_hand_off(User& user) {
    ASSERT_NO_FATAL_FAILURE(user.register_install());
    fs::copy_file(kProgram, user.install / "uninstall.exe");
    // The maintenance copy exists: it is started as it is, with the registered directory.
    fs::create_directories(user.data);
    fs::copy_file(path_from_utf8(VORPA_TEST_START_RECORDER), user.data / "VorpaSetup.exe");
    const test::StartRecord record{user.dir / "started"};
    EXPECT_EQ(user.run(user.install / "uninstall.exe", {"--uninstall-from", (user.dir / "somewhere" / "else").string()}), 0u)
        << user.error_output();
    EXPECT_EQ(record.wait(), test::hand_off_record(user.data, user.install));
}

TEST(InstallerProgram, UninstallProgramOfARegisteredDirectoryHandsOverAndExits) {
    User user;
    expect_hand_off(user);
}

TEST(InstallerProgram, MissingMaintenanceCopyIsRestoredFromTheUninstallProgram) {
    User user;
    ASSERT_NO_FATAL_FAILURE(user.register_install());
    fs::copy_file(kProgram, user.install / "UNINSTALL.EXE");
    // The restored copy starts in its turn; broken forms make it end at once.
    user.break_forms_of_programs_in(user.data);
    EXPECT_EQ(user.run(user.install / "UNINSTALL.EXE", {}), 0u) << user.error_output();
    ASSERT_TRUE(fs::exists(user.data / "VorpaSetup.exe"));
    EXPECT_EQ(read_file(user.data / "VorpaSetup.exe"), read_file(kProgram));
    // The maintenance copy shares the standard error: its own failure shows that it ran.
    for (int i = 0; i < 6000 && user.error_output().find("Error: ") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(user.error_output().find("Error: 无法创建安装程序窗口："), std::string::npos) << user.error_output();
}

// Each setting with a value that is not an https address.
const std::pair<const char*, const char*> kBadSettings[] = {
    {"VORPA_SETUP_PRIMARY_ORIGIN", "http://primary.example.test"},
    {"VORPA_SETUP_MIRROR_ORIGIN", "https://mirror.example.test/path"},
    {"VORPA_SETUP_WEB_ORIGIN", "http://web.example.test"},
    {"VORPA_SETUP_WEBVIEW2_URL", "ftp://go.example.test/fwlink"},
    {"VORPA_SETUP_EXTRA_CA_FILE", ""},
};

TEST(InstallerProgram, BadSettingDoesNotStopTheUninstallHandOff) {
    for (auto [variable, value] : kBadSettings) {
        SCOPED_TRACE(variable);
        User user;
        EnvGuard bad(variable, value);
        expect_hand_off(user);
        EXPECT_EQ(user.error_output(), "");
    }
}

TEST(InstallerProgram, BadSettingDoesNotStopTheStartBeforeTheWindow) {
    // Forms that cannot load end the program at the window: it got that far.
    for (auto [variable, value] : kBadSettings) {
        for (const std::vector<std::string>& arguments : {std::vector<std::string>{}, {"--uninstall"}}) {
            SCOPED_TRACE(std::string(variable) + (arguments.empty() ? "" : " --uninstall"));
            User user;
            EnvGuard bad(variable, value);
            EXPECT_EQ(user.run(user.program_with_broken_forms(), arguments), 1u);
            const std::string errors = user.error_output();
            EXPECT_NE(errors.find("Error: 无法创建安装程序窗口："), std::string::npos) << errors;
            EXPECT_EQ(errors.find(variable), std::string::npos) << errors;
        }
    }
}

}  // namespace
}  // namespace vorpa::shell
