/*
 * Checks how a launch mode fills the window, how window callbacks reach their handlers and how
 * input events switch the focus indication. The fake window records property writes in order, so
 * most launch tests compare the whole sequence. The installed version is the exception: a worker
 * thread probes it and posts the answer, so a test must wait for the post and run it before
 * reading the field.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "shell_fixture.h"

namespace vorpa::shell::testing {
namespace {

using Writes = std::vector<std::string>;

struct StartupTest : ::testing::Test, ShellFixture {};

TEST_F(StartupTest, MaintenanceModeWithAndWithoutARegistration) {
    fill_window_for_launch_mode(window, LaunchMode::maintain(fs::path("/home/u/Vorpa")), services);
    EXPECT_EQ(window->writes, (Writes{"setup_version=0.1.1.0", "maintenance=true",
                                      "status_text=将移除受管程序文件，保留录音和设置", "install_dir=/home/u/Vorpa",
                                      "target_dir=/home/u/Vorpa"}));
    // Writes pile up across calls; without clearing, the second comparison would also see the
    // first call's entries.
    window->writes.clear();
    fill_window_for_launch_mode(window, LaunchMode::maintain(std::nullopt), services);
    EXPECT_EQ(window->writes, (Writes{"setup_version=0.1.1.0", "maintenance=true",
                                      "status_text=未找到当前用户的 Vorpa 安装登记", "install_dir=", "target_dir="}));
}

// The error mode first fills the page as maintenance without a registration, then writes
// status_text again. The order matters, since the later write is the one left on screen.
TEST_F(StartupTest, ErrorModeShowsTheMessageOnTheMaintenancePage) {
    fill_window_for_launch_mode(window, LaunchMode::error("此目录没有当前用户的 Vorpa 卸载登记。"), services);
    EXPECT_EQ(window->writes, (Writes{"setup_version=0.1.1.0", "maintenance=true",
                                      "status_text=未找到当前用户的 Vorpa 安装登记", "install_dir=", "target_dir=",
                                      "status_text=此目录没有当前用户的 Vorpa 卸载登记。"}));
}

TEST_F(StartupTest, ErrorModeMessageShowsItsLineBreaksAndControlsAsEscapes) {
    fill_window_for_launch_mode(window, LaunchMode::error("无法打开卸载程序：第一行\r\n第二行\t\x1b[2J\u0085"), services);
    EXPECT_EQ(window->status_text, "无法打开卸载程序：第一行\\r\\n第二行\\t\\u001B[2J\\u0085");
}

TEST_F(StartupTest, InstallModeTakesTheFirstRegisteredInstallationAndProbesItsVersion) {
    test::TempDir dirs;
    fs::create_directories(dirs / "A");
    test::write_file(dirs / "A" / "vorpa.exe", "x");
    // B is never created on disk yet stays in the list. The first entry alone decides the target,
    // the installed flag and which directory is probed.
    registered = {dirs / "A", dirs / "B"};
    versions[dirs / "A"] = SemVer{1, 0, 7, "", ""};
    fill_window_for_launch_mode(window, LaunchMode::install(), services);
    const std::string a = path_to_utf8(dirs / "A"), b = path_to_utf8(dirs / "B");
    EXPECT_EQ(window->writes, (Writes{"setup_version=0.1.1.0", "target_dir=" + a, "install_dir=" + a,
                                      "app_installed=true", "existing_installs=[" + a + "|" + b + "]",
                                      "selected_install=0"}));
    // The sequence above holds no installed_version because the probe's answer waits in the event
    // loop until run_posted.
    ui->wait_for_posts(1);
    ui->run_posted();
    EXPECT_EQ(window->installed_version, "1.0.7");
    EXPECT_EQ(spawned_names, (std::vector<std::string>{"vorpa-installed-version"}));
}

TEST_F(StartupTest, InstallModeWithoutRegistrationShowsTheDefaultDirectory) {
    fill_window_for_launch_mode(window, LaunchMode::install(), services);
    const std::string dflt = path_to_utf8(local / "Programs" / "Vorpa");
    EXPECT_EQ(window->writes, (Writes{"setup_version=0.1.1.0", "target_dir=" + dflt, "install_dir=" + dflt,
                                      "app_installed=false", "existing_installs=[]", "selected_install=0"}));
    // Without vorpa.exe in the default directory there is nothing to probe, so no thread is
    // started.
    EXPECT_TRUE(spawned_names.empty());
    // vorpa.exe already there (an unregistered copy): shown as installed.
    fs::create_directories(local / "Programs" / "Vorpa");
    test::write_file(local / "Programs" / "Vorpa" / "vorpa.exe", "x");
    versions[local / "Programs" / "Vorpa"] = SemVer{0, 9, 0, "", ""};
    fill_window_for_launch_mode(window, LaunchMode::install(), services);
    EXPECT_TRUE(window->app_installed);
    ui->wait_for_posts(1);
    ui->run_posted();
    EXPECT_EQ(window->installed_version, "0.9.0");
}

TEST_F(StartupTest, InstallModeWithoutLocalAppDataLetsTheUserChoose) {
    // Overrides the fixture's value for this test. With no base for a default directory, neither
    // directory field is written and the custom install option is turned on instead.
    test::EnvGuard unset("LOCALAPPDATA", std::nullopt);
    fill_window_for_launch_mode(window, LaunchMode::install(), services);
    EXPECT_EQ(window->writes, (Writes{"setup_version=0.1.1.0", "custom_install=true"}));
}

TEST_F(StartupTest, CallbacksAreBoundInOrderAndReachTheirHandlers) {
    // The last argument picks what confirm_action does: true makes it uninstall the target
    // directory.
    register_window_callbacks(*window, control(), true);
    EXPECT_EQ(window->bindings, (std::vector<std::string>{"browse_install_dir", "open_agreement", "confirm_action",
                                                          "open_app", "cancel_task", "retry_task", "view_log",
                                                          "close_request", "minimize_window", "close_window",
                                                          "drag_window"}));
    window->drag_window();
    EXPECT_EQ(window->system_moves, 1);
    window->minimize_window();
    EXPECT_TRUE(window->minimized);
    window->view_log();
    // view_log opens the folder that holds install.log, not the log itself.
    EXPECT_EQ(opened_folders, (std::vector<fs::path>{data_dir}));
    picked = fs::path("/picked");
    window->browse_install_dir();
    EXPECT_EQ(window->install_dir, "/picked");
    // The launch mode was not Install: confirm uninstalls the target.
    window->target_dir = "/dir";
    window->confirm_action();
    // The task runs on a worker, so its request is looked at after the result has been applied.
    // The size is asserted because the next line indexes the list.
    finish_task();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, TaskKind::Uninstall);
    window->close_window();
    EXPECT_TRUE(window->closed());
}

TEST_F(StartupTest, AgreementLinksShareTheirGuardsAcrossClicks) {
    // The two clicks are separate calls of one bound callback. The second is ignored because both
    // see the same guard; a guard made per call would open the page twice.
    register_window_callbacks(*window, control(), false);
    window->open_agreement(0);
    window->open_agreement(0);
    ui->wait_for_posts(1);
    ui->run_posted();
    // The address is recorded under this mutex by the service, which may run on a worker thread.
    std::lock_guard lock(mutex);
    EXPECT_EQ(opened_addresses,
              (std::vector<std::string>{"https://web.example.test/service/template/displayContent.php?file=service"}));
}

TEST_F(StartupTest, FocusIndicationFollowsTabAndPointer) {
    WeakInstallerWindow handle = weak();
    update_focus_visible(handle, InputEventKind::TabPress);
    EXPECT_TRUE(window->focus_visible);
    // Other events leave the indication as it was, so it survives input that is neither Tab nor a
    // pointer press.
    update_focus_visible(handle, InputEventKind::Other);
    EXPECT_TRUE(window->focus_visible);
    update_focus_visible(handle, InputEventKind::MousePress);
    EXPECT_FALSE(window->focus_visible);
    // Turned on again first, otherwise the touch would have nothing to clear.
    update_focus_visible(handle, InputEventKind::TabPress);
    update_focus_visible(handle, InputEventKind::TouchBegin);
    EXPECT_FALSE(window->focus_visible);
    window.reset();
    // With the window gone the handle has nothing to upgrade to, and the call must simply return.
    update_focus_visible(handle, InputEventKind::TabPress);
}

}  // namespace
}  // namespace vorpa::shell::testing
