// A user whose profile folder has Chinese characters installs, repairs and uninstalls through the
// shell's task control and the window: the folder text the window holds is the folder the task
// acts on, on disk and in the registry, and the window finds the installation there afterwards.
//
// Under Wine ctest runs this suite in a prefix of its own whose user is 张伟
// (VORPA_TEST_CHINESE_PROFILE set): the profile is C:\users\张伟, LOCALAPPDATA is Wine's own
// below it, and the test's Programs folder and desktop lie in the temporary folder below it. In
// any other prefix the suite is skipped. Here the profile is a folder 张伟 of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/path_text.h"
#include "deploy/release_service.h"
#include "fake_window.h"
#include "platform/environment.h"
#include "platform/shell_link.h"
#include "platform/system_queries.h"
#include "shell/installer_main.h"
#include "shell/startup.h"
#include "shell/task_control.h"

namespace vorpa::shell::testing {
namespace {

namespace fs = std::filesystem;
using namespace deploy::test_support;

// resources/c.txt of the release the tests install.
constexpr const char* kReleaseText = "text of 1.0.0";

std::set<fs::path> entries_of(const fs::path& dir) {
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// The user's profile and LOCALAPPDATA below it.
struct ChineseProfile {
    fs::path profile;
    fs::path local;
    std::optional<test::TempDir> own;  // here: the folder that holds the profile
    std::vector<std::unique_ptr<EnvGuard>> guards;

    // False when the test runs where the profile is not the 张伟 one (a Wine prefix of another user).
    bool make() {
#ifdef _WIN32
        if (!platform::environment_variable("VORPA_TEST_CHINESE_PROFILE")) return false;
        auto user_profile = platform::environment_variable("USERPROFILE");
        auto local_app_data = platform::environment_variable("LOCALAPPDATA");
        EXPECT_TRUE(user_profile && local_app_data) << "USERPROFILE and LOCALAPPDATA are Wine's";
        if (!user_profile || !local_app_data) return false;
        profile = path_from_utf8(*user_profile);
        local = path_from_utf8(*local_app_data);
        EXPECT_EQ(path_to_utf8(profile.filename()), "张伟") << "the prefix's user is not 张伟: " << *user_profile;
#else
        own.emplace();
        profile = own->path() / path_from_utf8("张伟");
        local = profile / "AppData" / "Local";
        const fs::path temp = local / "Temp";
        fs::create_directories(temp);
        guards.push_back(std::make_unique<EnvGuard>("TMPDIR", path_to_utf8(temp)));
#endif
        return true;
    }
};

// What the installer leaves in the profile's own LOCALAPPDATA (under Wine the prefix's, shared
// by the tests of the suite): gone before and after each test.
struct LeftoversRemoved {
    std::vector<fs::path> paths;
    explicit LeftoversRemoved(std::vector<fs::path> p) : paths(std::move(p)) { remove(); }
    ~LeftoversRemoved() { remove(); }
    void remove() const {
        std::error_code ec;
        for (const fs::path& path : paths) fs::remove_all(path, ec);
    }
};

struct ChineseProfileTest : ::testing::Test {
    ChineseProfile user;
    std::optional<LeftoversRemoved> leftovers;
    std::unique_ptr<ReleaseService> service;
    std::optional<EnvGuard> local_env;

    std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(ui);
    std::shared_ptr<InstallerState> state = std::make_shared<InstallerState>();
    int picks = 0;
    TaskControl control;

    void SetUp() override {
        if (!user.make()) GTEST_SKIP() << "runs in a Wine prefix whose user is 张伟 (ctest: ChineseProfileTest.*)";
        leftovers.emplace(std::vector<fs::path>{user.local / "Programs" / "Vorpa", user.local / "VorpaInstaller"});
        // The test's registry, Programs folder, desktop and temporary folder, all below the
        // profile (its temporary folder holds them), and the release service.
        service = std::make_unique<ReleaseService>();
        // The installer data directory and the default install folder in the profile's own LOCALAPPDATA.
        local_env.emplace("LOCALAPPDATA", path_to_utf8(user.local));
        fs::create_directories(user.local);

        auto services = system_shell_services();
        services->pick_folder = [this] {
            ++picks;
            return std::optional<fs::path>();
        };
        control = TaskControl{as_weak(window), state, services};
        fill_window_for_launch_mode(window, LaunchMode::install(), services);
        register_window_callbacks(*window, control, false);
    }

    const UserEnvironment& env() const { return service->d.env; }

    bool task_running() {
        std::lock_guard lock(state->mutex);
        return state->running != nullptr;
    }
    // Presses the button that confirms the page and runs the window's event loop until the
    // task's result is shown.
    void confirm() {
        ASSERT_TRUE(window->confirm_action);
        window->confirm_action();
        ASSERT_TRUE(task_running());
        while (task_running()) {
            ui->wait_for_posts(1);
            ui->run_posted();
        }
    }
    // The product the task started ends at once; the next task finds it gone once the system has
    // ended it. A guard against a hang, not a time under test.
    static void wait_until_the_product_has_ended(const fs::path& dir) {
        for (int polls = 0; polls < 3000 && !platform::ensure_app_not_running(dir); ++polls)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    void expect_below_profile(const fs::path& path) const {
        EXPECT_TRUE(path_to_utf8(path).starts_with(path_to_utf8(user.profile)) && path != user.profile)
            << path_to_utf8(path);
    }

    // The installation in `dir` as the user's system holds it: the program files, the
    // registration naming the directory, both shortcuts pointing into it.
    void expect_installed(const fs::path& dir, const std::string& c_text) const {
        const std::string dir_text = path_to_utf8(dir);
        EXPECT_EQ(fs::exists(dir / "vorpa.exe") ? digest_of_file(dir / "vorpa.exe") : "<none>",
                  sha256_hex(product_bytes("1.0.0")));
        EXPECT_EQ(file_or_none(dir / "resources/c.txt"), c_text);
        EXPECT_EQ(query_text(kSetupKey, "InstallLocation"), dir_text);
        EXPECT_EQ(query_text(kSetupKey, "DisplayIcon"), path_to_utf8(dir / "vorpa.exe"));
        EXPECT_EQ(query_text(kSetupKey, "UninstallString"), "\"" + path_to_utf8(user.local / "VorpaInstaller" / "VorpaSetup.exe") + "\" --uninstall");
        auto apartment = platform::init_com_apartment();
        ASSERT_TRUE(apartment);
        for (const fs::path& file : {env().start_menu_link(), env().desktop_link()}) {
            auto link = platform::load_shell_link(file);
            ASSERT_TRUE(link) << path_to_utf8(file) << ": " << link.error().text();
            EXPECT_EQ(path_to_utf8(link->target), path_to_utf8(dir / "vorpa.exe"));
            EXPECT_EQ(path_to_utf8(link->working_directory), dir_text);
        }
    }

    // The window after an install or repair whose product did not report ready: the installation
    // is listed and selected, and the program in it is found.
    void expect_window_shows(const fs::path& dir) const {
        const std::string dir_text = path_to_utf8(dir);
        EXPECT_EQ(window->status_text, "程序已安装，Vorpa 提前退出，请重试。");
        EXPECT_FALSE(window->busy);
        EXPECT_EQ(window->target_dir, dir_text);
        EXPECT_FALSE(window->custom_install);
        EXPECT_EQ(window->existing_installs, std::vector<std::string>{dir_text});
        EXPECT_EQ(window->selected_install, 0);
        EXPECT_TRUE(window->app_installed);
        EXPECT_EQ(window->installed_version, "1.0.0");
    }

    // Install into `dir` from the window as it stands, then repair and uninstall from the window
    // state that each task left.
    void install_repair_and_uninstall(const fs::path& dir) {
        const std::set<fs::path> beside_profile = entries_of(user.profile.parent_path());
        // The product exits at once without reporting ready: the window then shows the result.
        EnvGuard product_mode{"VORPA_TEST_PRODUCT_MODE", "exit-0"};
        service->offer("1.0.0");
        window->agreement_accepted = true;

        confirm();
        expect_window_shows(dir);
        expect_installed(dir, kReleaseText);
        wait_until_the_product_has_ended(dir);

        write_file(dir / "resources/c.txt", "damaged");
        write_file(dir / "resources/user.txt", "mine");
        confirm();
        expect_window_shows(dir);
        expect_installed(dir, kReleaseText);
        EXPECT_EQ(file_or_none(dir / "resources/user.txt"), "mine");
        wait_until_the_product_has_ended(dir);

        // The same window on its uninstall page: the confirm button now uninstalls target_dir.
        register_window_callbacks(*window, control, true);
        confirm();
        EXPECT_EQ(window->status_text, "已卸载受管程序文件，录音和设置已保留");
        EXPECT_TRUE(window->uninstalled);
        EXPECT_FALSE(window->app_installed);
        EXPECT_FALSE(fs::exists(dir / "vorpa.exe"));
        EXPECT_FALSE(fs::exists(dir / "resources/c.txt"));
        EXPECT_EQ(file_or_none(dir / "resources/user.txt"), "mine");
        EXPECT_FALSE(key_exists(kSetupKey));
        EXPECT_FALSE(fs::exists(env().start_menu_link()));
        EXPECT_FALSE(fs::exists(env().desktop_link()));

        // No folder of another name was made beside the profile (a garbled 张伟).
        EXPECT_EQ(entries_of(user.profile.parent_path()), beside_profile);
    }
};

TEST_F(ChineseProfileTest, InstallsIntoTheDefaultFolderShownByTheWindow) {
    const fs::path dir = user.local / "Programs" / "Vorpa";
    for (const fs::path& inside : {user.local, env().programs, env().desktop, dir}) expect_below_profile(inside);
    EXPECT_EQ(window->target_dir, path_to_utf8(dir));
    EXPECT_EQ(window->install_dir, path_to_utf8(dir));
    EXPECT_FALSE(window->custom_install);
    EXPECT_FALSE(window->app_installed);
    install_repair_and_uninstall(dir);
}

TEST_F(ChineseProfileTest, InstallsIntoAFolderTypedWithChineseCharacters) {
    const fs::path dir = env().root / path_from_utf8("柏舟 应用") / "Vorpa";
    expect_below_profile(dir);
    window->custom_install = true;
    const std::string typed = " " + path_to_utf8(dir) + "\u3000";
    window->install_dir = typed;
    // A folder picker that the user cancels leaves the typed folder as it is.
    ASSERT_TRUE(window->browse_install_dir);
    window->browse_install_dir();
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(window->install_dir, typed);
    install_repair_and_uninstall(dir);
}

}  // namespace
}  // namespace vorpa::shell::testing
