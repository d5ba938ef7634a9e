/*
 * Stands in for the installer's window and its UI thread, so that one test can play the user, the
 * window and the clock. Property writes land in the plain fields of p, and the handlers the shell
 * installs are stored for the test to call. Posted work waits in FakeUiThread until run_posted()
 * is called, and timers wait for fire_timers(). An accepted close request, or the end of
 * run_event_loop(), ends the UI thread for good: later posts and timers are refused. Create the
 * window on the thread that acts as the UI thread, because its identity is taken at construction.
 */
#pragma once
// A window for driving the shell's logic without a toolkit: properties are plain fields, the
// computed flags follow the window's rules, callbacks are raised by the test, and the UI
// thread's queue and timers run when the test says so.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/installer_window.h"

namespace vorpa::shell::testing {

// Workers may call post() while the test's thread runs the queue, so the queue, the timers and the
// ended flag share one mutex. Nothing sets ended_ back to false, so one object serves a single
// event loop.
class FakeUiThread final : public UiThread {
public:
    bool post(std::function<void()> closure) override {
        std::lock_guard lock(mutex_);
        // Tested under the lock that end() takes to set it. A closure is therefore either queued
        // before end() clears the queue or refused here, and none slips in afterwards.
        if (ended_)
            return false;
        queue_.push_back(std::move(closure));
        return true;
    }

    bool start_single_shot_timer(std::chrono::milliseconds delay, std::function<void()> closure) override {
        std::lock_guard lock(mutex_);
        // Stricter than post(): a call from a worker thread gets false even while the loop is
        // alive. The delay is only stored for sorting and inspection; no real time passes.
        if (ended_ || !is_ui_thread())
            return false;
        timers_.push_back({delay, std::move(closure)});
        return true;
    }

    bool is_ui_thread() const override { return std::this_thread::get_id() == thread_; }

    // Runs what is queued, in order, including closures queued while it runs. Returns how many ran.
    int run_posted() {
        int ran = 0;
        for (;;) {
            // Closures are taken one at a time instead of swapping out the whole queue, so that
            // end() called by one of them stops the rest. With A, B and C queued and B calling
            // end(), A and B run and the result is 2.
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (ended_ || queue_.empty())
                    return ran;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            // Called with the lock released, because a closure that posts again needs the same
            // non-recursive mutex. Its new work is picked up by a later turn of this loop, so a
            // closure that reposts itself without a condition would keep the loop from returning.
            next();
            ++ran;
        }
    }

    // Fires the timers started so far, shortest delay first. Returns how many fired.
    int fire_timers() {
        std::vector<Timer> due;
        {
            std::lock_guard lock(mutex_);
            if (ended_)
                return 0;
            // Detaches the whole batch. A timer started by a firing closure waits for the next
            // call, so a timer that restarts itself fires once per call. For the same reason end()
            // called from one of these closures does not stop the others.
            due.swap(timers_);
        }
        // The sort is stable, so equal delays keep the order in which they were started: 300, 100,
        // 300 ms fire as 100, the first 300, then the second 300.
        std::stable_sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) { return a.delay < b.delay; });
        for (Timer& timer : due)
            timer.closure();
        return static_cast<int>(due.size());
    }

    // Lists the delays in starting order, which can differ from the order in which fire_timers()
    // runs them.
    std::vector<std::chrono::milliseconds> pending_timer_delays() const {
        std::lock_guard lock(mutex_);
        std::vector<std::chrono::milliseconds> delays;
        for (const Timer& timer : timers_)
            delays.push_back(timer.delay);
        return delays;
    }

    // The event loop has ended: everything queued is dropped, further posts are refused.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        queue_.clear();
        timers_.clear();
    }

private:
    struct Timer {
        std::chrono::milliseconds delay;
        std::function<void()> closure;
    };

    // Mutable because pending_timer_delays() is const and still has to lock.
    mutable std::mutex mutex_;
    bool ended_ = false;
    std::deque<std::function<void()>> queue_;
    std::vector<Timer> timers_;
    // Set at construction and const from then on, which is why is_ui_thread() can read it without
    // the lock.
    const std::thread::id thread_ = std::this_thread::get_id();
};

class FakeInstallerWindow final : public InstallerWindow {
public:
    struct Properties {
        std::string action_label, install_dir, hint_url, target_dir, installed_version, progress_detail,
            restart_notice, setup_version, status_text;
        bool agreement_accepted = false, busy = false, can_cancel = false, cancel_dialog_open = false,
             cancelled = false, cancelling = false, custom_install = false, failed = false, app_installed = false,
             environment_step = false, progress_visible = false, uninstalled = false, maintenance = false,
             focus_visible = false;
        std::vector<std::string> existing_installs;
        // Stored as given: nothing ties it to the size of existing_installs, so it is 0 even while
        // that list is empty.
        std::int32_t selected_install = 0;
        float progress = 0;
    };

    Properties p;
    // Shared ownership: a worker that keeps the pointer from ui_thread() can still call post()
    // after the window is destroyed.
    std::shared_ptr<FakeUiThread> ui = std::make_shared<FakeUiThread>();

    // What the window did on the shell's request.
    int agreement_hints = 0;
    std::vector<std::string> link_hints;
    // Counts refused requests too; closed tells whether one was accepted.
    int close_requests = 0;
    bool visible = false;
    bool minimized = false;
    bool closed = false;
    int system_moves = 0;
    int centred = 0;

    // The handlers the shell installed.
    std::function<void()> confirm_action, browse_install_dir, close_window, cancel_task, drag_window,
        minimize_window, open_app, retry_task, view_log;
    std::function<void(std::uint8_t)> open_agreement;
    std::function<void(std::int32_t)> select_existing_install;
    // While this is empty, a close request is accepted without asking.
    std::function<CloseDecision()> close_request_handler;
    std::function<void(InputEventKind)> event_hook;

    // The window's own handler of request_cancel.
    void raise_request_cancel() {
        // Nothing changes when the task cannot be cancelled or the dialog is already open. Opening
        // the dialog does not call cancel_task; a test that confirms the cancellation calls that
        // handler itself.
        if (p.can_cancel && !p.cancel_dialog_open)
            p.cancel_dialog_open = true;
    }
    // A user input event of the given kind, through the shell's hook.
    void input(InputEventKind kind) {
        // Input before the shell has set its hook is ignored; calling an empty std::function would
        // throw.
        if (event_hook)
            event_hook(kind);
    }

    void set_action_label(const std::string& v) override { p.action_label = v; }
    std::string get_action_label() const override { return p.action_label; }
    void set_agreement_accepted(bool v) override { p.agreement_accepted = v; }
    bool get_agreement_accepted() const override { return p.agreement_accepted; }
    void set_busy(bool v) override { p.busy = v; }
    bool get_busy() const override { return p.busy; }
    void set_can_cancel(bool v) override { p.can_cancel = v; }
    bool get_can_cancel() const override { return p.can_cancel; }
    // There is no setter that opens the dialog; raise_request_cancel() or a direct write to p does
    // that.
    void close_cancel_dialog() override { p.cancel_dialog_open = false; }
    bool get_cancel_dialog_open() const override { return p.cancel_dialog_open; }
    void set_cancelled(bool v) override { p.cancelled = v; }
    bool get_cancelled() const override { return p.cancelled; }
    void set_cancelling(bool v) override { p.cancelling = v; }
    bool get_cancelling() const override { return p.cancelling; }
    void set_install_dir(const std::string& v) override { p.install_dir = v; }
    std::string get_install_dir() const override { return p.install_dir; }
    void set_custom_install(bool v) override { p.custom_install = v; }
    bool get_custom_install() const override { return p.custom_install; }
    void set_failed(bool v) override { p.failed = v; }
    bool get_failed() const override { return p.failed; }
    void set_existing_installs(const std::vector<std::string>& v) override { p.existing_installs = v; }
    std::vector<std::string> get_existing_installs() const override { return p.existing_installs; }
    void set_selected_install(std::int32_t v) override { p.selected_install = v; }
    std::int32_t get_selected_install() const override { return p.selected_install; }
    void set_hint_url(const std::string& v) override { p.hint_url = v; }
    std::string get_hint_url() const override { return p.hint_url; }
    void set_app_installed(bool v) override { p.app_installed = v; }
    bool get_app_installed() const override { return p.app_installed; }
    void set_target_dir(const std::string& v) override { p.target_dir = v; }
    std::string get_target_dir() const override { return p.target_dir; }
    void set_installed_version(const std::string& v) override { p.installed_version = v; }
    std::string get_installed_version() const override { return p.installed_version; }
    void set_progress(float v) override { p.progress = v; }
    float get_progress() const override { return p.progress; }
    void set_progress_detail(const std::string& v) override { p.progress_detail = v; }
    std::string get_progress_detail() const override { return p.progress_detail; }
    void set_environment_step(bool v) override { p.environment_step = v; }
    bool get_environment_step() const override { return p.environment_step; }
    void set_restart_notice(const std::string& v) override { p.restart_notice = v; }
    std::string get_restart_notice() const override { return p.restart_notice; }
    void set_setup_version(const std::string& v) override { p.setup_version = v; }
    std::string get_setup_version() const override { return p.setup_version; }
    void set_progress_visible(bool v) override { p.progress_visible = v; }
    bool get_progress_visible() const override { return p.progress_visible; }
    void set_status_text(const std::string& v) override { p.status_text = v; }
    std::string get_status_text() const override { return p.status_text; }
    void set_uninstalled(bool v) override { p.uninstalled = v; }
    bool get_uninstalled() const override { return p.uninstalled; }
    void set_maintenance(bool v) override { p.maintenance = v; }
    bool get_maintenance() const override { return p.maintenance; }
    bool get_show_result() const override {
        // Worked out from p on each call, so direct writes to p count as well. A restart notice
        // counts as soon as it is not empty, even when the three flags are false.
        return p.failed || p.cancelled || !p.restart_notice.empty() || p.uninstalled;
    }
    // Both parts are needed: outside maintenance an empty target_dir does not mean a missing
    // registration.
    bool get_registration_missing() const override { return p.maintenance && p.target_dir.empty(); }
    void set_focus_visible(bool v) override { p.focus_visible = v; }
    bool get_focus_visible() const override { return p.focus_visible; }

    void on_confirm_action(std::function<void()> h) override { confirm_action = std::move(h); }
    void on_browse_install_dir(std::function<void()> h) override { browse_install_dir = std::move(h); }
    void on_close_window(std::function<void()> h) override { close_window = std::move(h); }
    void on_cancel_task(std::function<void()> h) override { cancel_task = std::move(h); }
    void on_drag_window(std::function<void()> h) override { drag_window = std::move(h); }
    void on_minimize_window(std::function<void()> h) override { minimize_window = std::move(h); }
    void on_open_agreement(std::function<void(std::uint8_t)> h) override { open_agreement = std::move(h); }
    void on_open_app(std::function<void()> h) override { open_app = std::move(h); }
    void on_retry_task(std::function<void()> h) override { retry_task = std::move(h); }
    void on_view_log(std::function<void()> h) override { view_log = std::move(h); }
    void on_select_existing_install(std::function<void(std::int32_t)> h) override {
        select_existing_install = std::move(h);
    }

    void invoke_show_agreement_hint() override {
        // Removes the address that an earlier link hint may have left, so hint_url always belongs
        // to the latest hint.
        p.hint_url.clear();
        ++agreement_hints;
    }
    void invoke_show_link_hint(const std::string& address) override {
        p.hint_url = address;
        link_hints.push_back(address);
    }
    void invoke_minimize_window() override {
        // Works on a copy, so that a handler which installs a new one while it runs does not
        // destroy the function being executed.
        if (auto h = minimize_window)
            h();
    }

    void request_window_close() override {
        ++close_requests;
        // The handler is asked before any state changes. If it answers Close, whatever it posted
        // is dropped by ui->end(); with another answer only the request count has changed.
        if (!close_request_handler || close_request_handler() == CloseDecision::Close) {
            visible = false;
            closed = true;
            ui->end();
        }
    }
    void set_close_request_handler(std::function<CloseDecision()> h) override { close_request_handler = std::move(h); }
    void set_window_minimized(bool v) override { minimized = v; }
    Status show_window() override {
        visible = true;
        return {};
    }
    bool window_holds_component() const override { return true; }
    void start_system_move() override { ++system_moves; }
    void set_event_hook(std::function<void(InputEventKind)> hook) override { event_hook = std::move(hook); }
    void centre_window() override { ++centred; }
    std::shared_ptr<UiThread> ui_thread() override { return ui; }
    // The fake has no loop to block in: it runs what is queued and ends.
    Status run_event_loop() override {
        // Timers are not fired here, and end() discards them. A test that needs them has to call
        // fire_timers() from a posted closure or before the loop.
        ui->run_posted();
        ui->end();
        return {};
    }
};

}  // namespace vorpa::shell::testing
