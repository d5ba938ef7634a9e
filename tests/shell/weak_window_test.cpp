// The weak window handle: it upgrades only on the thread that made it and only while the window
// lives, and updates posted through it run on the UI thread or not at all.
#include <gtest/gtest.h>

#include <thread>

#include "fake_window.h"
#include "shell/installer_window.h"

namespace {

using vorpa::shell::as_weak;
using vorpa::shell::InstallerWindow;
using vorpa::shell::WeakInstallerWindow;
using vorpa::shell::testing::FakeUi;
using vorpa::shell::testing::FakeWindow;

// The default argument is evaluated at each call, so windows made without a FakeUi do not share a
// queue. Tests that run or end the queue pass their own and keep it.
std::shared_ptr<FakeWindow> new_window(std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>()) {
    return std::make_shared<FakeWindow>(std::move(ui));
}

TEST(WeakInstallerWindow, UpgradesOnItsOwnThreadOnly) {
    auto window = new_window();
    const WeakInstallerWindow weak = as_weak(window);
    EXPECT_EQ(weak.upgrade(), window);
    // Starts as the live window, so the null expected below can only come from the worker's
    // assignment.
    std::shared_ptr<InstallerWindow> on_worker = window;
    // Joining at once finishes the worker's write to on_worker before this thread reads it.
    std::thread([&] { on_worker = weak.upgrade(); }).join();
    EXPECT_EQ(on_worker, nullptr);
    // Copies keep the thread of the original.
    WeakInstallerWindow copy = weak;
    std::thread([&] { on_worker = copy.upgrade(); }).join();
    EXPECT_EQ(on_worker, nullptr);
    EXPECT_EQ(copy.upgrade(), window);
}

TEST(WeakInstallerWindow, YieldsNothingOnceTheWindowIsGone) {
    auto window = new_window();
    const WeakInstallerWindow weak = as_weak(window);
    // Drops the test's only shared pointer. The null that follows shows that the handle itself
    // does not keep the window alive.
    window.reset();
    EXPECT_EQ(weak.upgrade(), nullptr);
    EXPECT_EQ(WeakInstallerWindow().upgrade(), nullptr);
    EXPECT_FALSE(WeakInstallerWindow().post([](InstallerWindow&) {}));
}

TEST(WeakInstallerWindow, PostedUpdatesRunOnTheUiThreadWithTheWindow) {
    auto ui = std::make_shared<FakeUi>();
    auto window = new_window(ui);
    const WeakInstallerWindow weak = as_weak(window);
    std::thread([&] {
        EXPECT_TRUE(weak.post([](InstallerWindow& w) { w.set_status_text("正在准备"); }));
        EXPECT_TRUE(weak.post([](InstallerWindow& w) { w.set_progress(0.5f); }));
    }).join();
    // The worker has been joined, yet the text is unchanged: post only queues the closure, and
    // run_posted runs it on this thread and returns how many ran, here 2.
    EXPECT_EQ(window->status_text, "");
    EXPECT_EQ(ui->run_posted(), 2);
    EXPECT_EQ(window->status_text, "正在准备");
    EXPECT_FLOAT_EQ(window->progress, 0.5f);
}

TEST(WeakInstallerWindow, UpdatesForAVanishedWindowDoNothing) {
    auto ui = std::make_shared<FakeUi>();
    auto window = new_window(ui);
    const WeakInstallerWindow weak = as_weak(window);
    bool ran = false;
    ASSERT_TRUE(weak.post([&](InstallerWindow&) { ran = true; }));
    window.reset();
    EXPECT_EQ(ui->run_posted(), 1);  // the closure ran, found no window and did nothing
    EXPECT_FALSE(ran);
}

TEST(WeakInstallerWindow, PostsAfterTheLoopEndedAreDropped) {
    auto ui = std::make_shared<FakeUi>();
    auto window = new_window(ui);
    const WeakInstallerWindow weak = as_weak(window);
    bool ran = false;
    ASSERT_TRUE(weak.post([&](InstallerWindow&) { ran = true; }));
    // Ending the loop also discards the closure queued while it was alive: run_posted returns 0
    // below, so an earlier true from post does not promise that the update runs.
    ui->end_loop();
    EXPECT_FALSE(weak.post([&](InstallerWindow&) { ran = true; }));
    EXPECT_EQ(ui->run_posted(), 0);
    EXPECT_FALSE(ran);
}

}  // namespace
