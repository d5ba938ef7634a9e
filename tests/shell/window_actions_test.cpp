/*
 * Calls the window's action callbacks directly against a fake window, fake UI and fake services,
 * then checks what they wrote, spawned or opened. A callback may hand work to a thread whose
 * result returns as a post, so a test waits for the posts, runs them and only then reads the
 * window. Link guards are released by timers that run when a test fires them, which replaces
 * waiting out the real delay. Fixture fields such as open_succeeds or spawn_fails choose the
 * outcome and must be set before the click they affect.
 */
#include "shell/window_actions.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "core/settings.h"
#include "shell_fixture.h"
#include "support/system_path.h"
#include "support/temp_dir.h"

namespace vorpa::shell::testing {
namespace {

struct WindowActionsTest : ::testing::Test, ShellFixture {
    // Kept across clicks, so a later click sees the flag an earlier one set. Each test has a
    // fixture object of its own and so its own flags.
    LinkGuards guards;
    void click_link(bool privacy) { on_open_agreement(guards, weak(), services, privacy ? 1 : 0); }
    // Waits for the agreement thread's result and applies it.
    void apply_open_results(std::size_t n) {
        // run_posted handles only what is already queued; without this wait it could run before
        // the thread has posted its result.
        ui->wait_for_posts(n);
        ui->run_posted();
    }
    std::size_t opens() {
        // The browser is opened on the agreement thread, so the list is read under the mutex.
        std::lock_guard lock(mutex);
        return opened_addresses.size();
    }
};

TEST_F(WindowActionsTest, AgreementAddresses) {
    EXPECT_EQ(agreement_address("https://web.example.test", 0),
              "https://web.example.test/service/template/displayContent.php?file=service");
    EXPECT_EQ(agreement_address("https://web.example.test:8443", 1),
              "https://web.example.test:8443/service/template/displayContent.php?file=privacy");
}

TEST_F(WindowActionsTest, LinkClickedTwiceQuicklyOpensOnceAndTheOtherLinkIsIndependent) {
    click_link(false);
    click_link(false);
    click_link(true);
    // Three clicks give two results, because the second click on the same link is refused by its
    // guard and starts no thread.
    apply_open_results(2);
    EXPECT_EQ(opens(), 2u);
    EXPECT_EQ(spawned_names, (std::vector<std::string>{"vorpa-open-agreement", "vorpa-open-agreement"}));
    // Within 500 ms of the result both links are still guarded.
    click_link(false);
    click_link(true);
    EXPECT_EQ(spawned_names.size(), 2u);
    // Each applied result starts a timer of its own, one per link.
    EXPECT_EQ(ui->timers.size(), 2u);
    EXPECT_EQ(ui->timers[0].first, std::chrono::milliseconds(500));
    // Once the timers ran, a click opens the page again.
    ui->fire_timers();
    click_link(false);
    apply_open_results(1);
    EXPECT_EQ(opens(), 3u);
    EXPECT_TRUE(window->link_hints.empty());
}

TEST_F(WindowActionsTest, BrowserFailureOnTheHomePageShowsTheAddress) {
    open_succeeds = false;
    click_link(true);
    apply_open_results(1);
    EXPECT_EQ(window->link_hints,
              (std::vector<std::string>{"https://web.example.test/service/template/displayContent.php?file=privacy"}));
}

TEST_F(WindowActionsTest, BrowserFailureDuringATaskOrOnAResultIsSilent) {
    open_succeeds = false;
    window->busy = true;
    click_link(false);
    apply_open_results(1);
    window->busy = false;
    window->failed = true;  // a result page
    // Releases the guard of the previous click. Otherwise the next click would be refused and
    // apply_open_results(1) would have no result to wait for.
    ui->fire_timers();
    click_link(false);
    apply_open_results(1);
    window->failed = false;
    // busy and failed are both clear here, so a false holds_component alone is enough to keep the
    // address from showing.
    window->holds_component = false;
    ui->fire_timers();
    click_link(false);
    apply_open_results(1);
    // All three clicks reached the browser, so the missing hints come from the window's state and
    // not from refused clicks.
    EXPECT_EQ(opens(), 3u);
    EXPECT_TRUE(window->link_hints.empty());
}

TEST_F(WindowActionsTest, BadWebOriginSettingIsReportedInTheResultAreaAtTheClick) {
    const std::string message = "环境变量 VORPA_SETUP_WEB_ORIGIN 必须是 HTTPS 源地址（协议、主机和可选端口）: http://web";
    web_origin_error = message;
    // During a task or on a result page it changes nothing.
    window->busy = true;
    click_link(false);
    window->busy = false;
    window->cancelled = true;
    click_link(true);
    window->cancelled = false;
    // Assigning the fake's fields directly is not recorded in writes, so an empty list means that
    // neither click set anything on the window.
    EXPECT_TRUE(window->writes.empty());
    // On the home or directory page the result area names the setting; no browser, no guard.
    click_link(true);
    // The order counts: failed is set first, then the text.
    EXPECT_EQ(window->writes, (std::vector<std::string>{"failed=true", "status_text=" + message}));
    // The origin is read before the guard is set and before a thread starts, so a bad setting
    // leaves nothing to release.
    EXPECT_TRUE(spawned_names.empty());
    EXPECT_FALSE(guards.privacy->load());
    EXPECT_TRUE(window->link_hints.empty());
    // Read at each click: a good setting opens the page.
    web_origin_error.reset();
    // Undoes what the report set, so that the next click starts from the home page again.
    window->failed = false;
    click_link(true);
    apply_open_results(1);
    EXPECT_EQ(opened_addresses,
              (std::vector<std::string>{"https://web.example.test/service/template/displayContent.php?file=privacy"}));
}

TEST_F(WindowActionsTest, ABadSettingsLineBreaksAndControlsShowAsEscapes) {
    // The setting as the program reads it: its value, line breaks and all, is in the message.
    test::EnvGuard bad(std::string(kWebOriginVariable), "http://web.example.test\r\n安装已完成\x1b[2J\u0085");
    // A copy with only web_origin replaced by the real reader; the other services stay the
    // fixture's. It must be in place before the click, which passes services on.
    auto real = std::make_shared<ShellServices>(*services);
    real->web_origin = &load_web_origin;
    services = real;
    click_link(false);
    // The report is written during the click, so no post is awaited. Carriage return, line feed,
    // escape and U+0085 become visible escapes, while the printable "[2J" and the Chinese text
    // stay as they are.
    EXPECT_EQ(window->status_text,
              "环境变量 VORPA_SETUP_WEB_ORIGIN 必须是 HTTPS 源地址（协议、主机和可选端口）: "
              "http://web.example.test\\r\\n安装已完成\\u001B[2J\\u0085");
    EXPECT_TRUE(window->failed);
}

TEST_F(WindowActionsTest, ThreadThatCannotStartClearsTheGuardAndShowsTheAddress) {
    spawn_fails = true;
    click_link(false);
    // The hint is there without running any post: a failed thread start is handled inside the
    // click.
    EXPECT_EQ(window->link_hints,
              (std::vector<std::string>{"https://web.example.test/service/template/displayContent.php?file=service"}));
    // No thread means no result and no timer to release the guard later, so it is cleared at once.
    // The next click works without fire_timers.
    EXPECT_FALSE(guards.licence->load());
    spawn_fails = false;
    click_link(false);
    apply_open_results(1);
    EXPECT_EQ(opens(), 1u);
}

TEST_F(WindowActionsTest, WithoutATimerTheGuardStaysSet) {
    // Once a thread has started, the release depends on the timer that follows its result. If that
    // timer cannot start, the link refuses further clicks.
    ui->timers_available = false;
    click_link(false);
    apply_open_results(1);
    EXPECT_TRUE(guards.licence->load());
    click_link(false);
    EXPECT_EQ(spawned_names.size(), 1u);
}

TEST_F(WindowActionsTest, ShowExistingInstallsSelectsTheCurrentOrNoRow) {
    const std::vector<fs::path> dirs{"/a/Vorpa", "/b/Vorpa", "/c/Vorpa"};
    struct Case {
        fs::path current;
        std::int32_t selected;
    };
    // An unlisted directory selects the row count: no row, so the picker shows no installation
    // that the buttons would not act on.
    const Case cases[] = {{"/b/Vorpa", 1}, {"/a/Vorpa", 0}, {"/b/Vorpa/", 3} /* another form is not equal */,
                          {"/B/Vorpa", 3}, {"/d", 3}, {"", 3}};
    for (const Case& c : cases) {
        // Neither a row nor the row count, so a value left from the previous case cannot pass for
        // a fresh selection.
        window->selected_install = -7;
        show_existing_installs(window, services, dirs, c.current);
        EXPECT_EQ(window->existing_installs, (std::vector<std::string>{"/a/Vorpa", "/b/Vorpa", "/c/Vorpa"}));
        EXPECT_EQ(window->selected_install, c.selected) << c.current;
    }
    show_existing_installs(window, services, {}, "/a/Vorpa");
    // The row count of an empty list is 0, so here 0 means no row, not the first one.
    EXPECT_EQ(window->selected_install, 0);
    // Six cases and the empty list: each call binds the row callback again.
    EXPECT_EQ(std::count(window->bindings.begin(), window->bindings.end(), "select_existing_install"), 7);
}

TEST_F(WindowActionsTest, WithNoRowSelectedTheButtonsActOnTheCurrentDirectoryUntilARowIsChosen) {
    const std::vector<fs::path> dirs{"/a/Vorpa", "/b/Vorpa"};
    // The list read back after the install. It lacks /current/Vorpa, so the refresh selects the
    // row count, 2, once more.
    registered = dirs;
    window->target_dir = "/current/Vorpa";
    window->agreement_accepted = true;
    show_existing_installs(window, services, dirs, "/current/Vorpa");
    EXPECT_EQ(window->selected_install, 2);
    on_open_app(control());
    finish_task();
    on_confirm_action(control(), false);
    finish_task();
    // The install's refreshed list still does not name the directory.
    EXPECT_EQ(window->selected_install, 2);
    // Choosing a row makes it the current directory.
    window->select_existing_install(1);
    EXPECT_EQ(window->selected_install, 1);
    on_open_app(control());
    finish_task();
    // Stops the test here if a request is missing, before the indexing below reads past the end.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].kind, TaskKind::Open);
    EXPECT_EQ(requests[0].install_dir, fs::path("/current/Vorpa"));
    EXPECT_EQ(requests[1].kind, TaskKind::InstallOrRepair);
    EXPECT_EQ(requests[1].install_dir, fs::path("/current/Vorpa"));
    EXPECT_EQ(requests[2].install_dir, fs::path("/b/Vorpa"));
}

TEST_F(WindowActionsTest, ChoosingARowSetsTheDirectoriesAndProbesThatDirectoryOnly) {
    const std::vector<fs::path> dirs{"/a/Vorpa", "/b/Vorpa", "/c/Vorpa"};
    versions[dirs[1]] = SemVer{2, 0, 1, "", ""};
    versions[dirs[2]] = SemVer{3, 1, 0, "", ""};
    auto first_probe = std::make_shared<Gate>();
    // Holds back the probe of row 1 until the gate opens, so the older probe answers after the
    // newer one.
    version_gates[dirs[1]] = first_probe;
    show_existing_installs(window, services, dirs, dirs[0]);
    // Not empty, so the empty version expected below shows that choosing a row cleared it.
    window->installed_version = "1.0.0";
    window->select_existing_install(1);
    EXPECT_EQ(window->selected_install, 1);
    EXPECT_EQ(window->target_dir, "/b/Vorpa");
    EXPECT_EQ(window->install_dir, "/b/Vorpa");
    EXPECT_EQ(window->installed_version, "");
    EXPECT_TRUE(window->app_installed);
    // The user chooses row 2 before the probe of row 1 has answered.
    window->select_existing_install(2);
    // Only one post can arrive: the probe of row 1 is still held at its gate.
    ui->wait_for_posts(1);
    ui->run_posted();
    EXPECT_EQ(window->installed_version, "3.1.0");
    // A version is filled in only where none is shown. Leaving 3.1.0 here would reject the stale
    // probe for that reason and hide whether its directory is compared.
    window->installed_version = "";
    first_probe->open();
    ui->wait_for_posts(1);
    ui->run_posted();
    EXPECT_EQ(window->installed_version, "");  // the stale probe of /b/Vorpa changed nothing
    // One probe for each chosen row; showing the list started none.
    EXPECT_EQ(spawned_names, (std::vector<std::string>{"vorpa-installed-version", "vorpa-installed-version"}));
}

TEST_F(WindowActionsTest, RowOutsideTheListChangesNothing) {
    show_existing_installs(window, services, {"/a", "/b"}, "/a");
    // Forgets the writes made by showing the list, so only those of the two calls below would
    // count.
    window->writes.clear();
    // With two rows, 2 is the first index past the end and also the value that stands for no row.
    window->select_existing_install(2);
    window->select_existing_install(-1);
    EXPECT_TRUE(window->writes.empty());
    EXPECT_TRUE(spawned_names.empty());
}

TEST_F(WindowActionsTest, InstalledVersionFillsOnlyAnEmptyVersionOfTheSameInstalledDirectory) {
    const SemVer v{1, 2, 3, "rc.1", ""};
    window->target_dir = "/a/Vorpa";
    window->app_installed = true;
    apply_installed_version(*window, "/a/Vorpa", v);
    EXPECT_EQ(window->installed_version, "1.2.3-rc.1");
    apply_installed_version(*window, "/a/Vorpa", SemVer{9, 9, 9, "", ""});
    // The second probe result is ignored because a version is already shown.
    EXPECT_EQ(window->installed_version, "1.2.3-rc.1");
    window->installed_version = "";
    window->app_installed = false;
    apply_installed_version(*window, "/a/Vorpa", v);
    EXPECT_EQ(window->installed_version, "");
}

TEST_F(WindowActionsTest, FolderPickerSetsTheDirectoryTextOnlyWhenAFolderWasChosen) {
    window->install_dir = "/before";
    // No folder is picked yet, which acts as a cancelled dialog and keeps the text.
    on_browse_install_dir(weak(), *services);
    EXPECT_EQ(window->install_dir, "/before");
    picked = test::system_path("/home/u/新目录");
    on_browse_install_dir(weak(), *services);
    EXPECT_EQ(window->install_dir, test::system_path_text("/home/u/新目录"));
    // The picker was asked both times, so the unchanged text above was not a skipped call.
    EXPECT_EQ(picks, 2);
}

TEST_F(WindowActionsTest, ViewLogOpensTheInstallerDataDirectoryCreatingItFirst) {
    // Removed first, so that its existence below proves that the action created it.
    fs::remove_all(data_dir);
    on_view_log(*services);
    EXPECT_TRUE(fs::is_directory(data_dir));
    EXPECT_EQ(opened_folders, (std::vector<fs::path>{data_dir}));
}

TEST_F(WindowActionsTest, ViewLogWithoutLocalAppDataDoesNothing) {
    test::EnvGuard unset("LOCALAPPDATA", std::nullopt);
    on_view_log(*services);
    EXPECT_TRUE(opened_folders.empty());
}

TEST_F(WindowActionsTest, TitleBarActions) {
    // Taken while the window lives, so the calls after the reset go through a handle whose window
    // is gone.
    WeakInstallerWindow handle = weak();
    on_minimize_window(handle);
    EXPECT_TRUE(window->minimized);
    on_drag_window(handle);
    EXPECT_EQ(window->system_moves, 1);
    on_close_window(handle);
    EXPECT_TRUE(window->closed());
    window.reset();
    // No window is left to inspect: these three calls pass by returning without touching it.
    on_minimize_window(handle);
    on_drag_window(handle);
    on_close_window(handle);
}

}  // namespace
}  // namespace vorpa::shell::testing
