/*
 * Records what the shell does to its window, so that a test can compare exact sequences. A
 * property setter stores the value and appends a line to writes; a handler setter stores the
 * handler and appends its name to bindings. The test calls the stored handlers itself and may set
 * the public fields directly, which leaves no trace in writes. Work posted to FakeUi stays queued
 * until the test calls run_posted(), since run_event_loop() returns at once without running it.
 */
#pragma once
// A window for the shell's tests: keeps every property, records every write in order, keeps
// the bound handlers and close requests; its event loop runs posted closures and timers only
// when the test (the UI thread) asks for them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/installer_window.h"

namespace vorpa::shell::testing {

// The mutex covers the queue and the ended flag, which workers reach through post(). The timers
// have no lock and belong to the UI thread alone, so build the object on the thread that plays
// that part.
class FakeUi final : public UiThread {
public:
    bool post(std::function<void()> closure) override;
    // Gives false off the UI thread or while timers_available is false, and the closure is then
    // not kept.
    bool start_single_shot_timer(std::chrono::milliseconds delay, std::function<void()> closure) override;
    bool is_ui_thread() const override { return std::this_thread::get_id() == ui_thread_; }

    // Runs what was posted so far, in order; returns how many ran.
    int run_posted();
    // Blocks until at least n closures are waiting (posted by worker threads).
    void wait_for_posts(std::size_t n);
    // The event loop has ended: later posts are dropped.
    void end_loop();
    // Fires the timers started so far, in order.
    void fire_timers();

    // Set this to false to follow the shell's path when no timer can be started.
    bool timers_available = true;
    // Kept in starting order, with the delay there for a test to check. The delay has no effect on
    // firing: 500 ms started before 100 ms fires first. end_loop() leaves this list alone.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;

private:
    std::thread::id ui_thread_ = std::this_thread::get_id();
    std::mutex mutex_;
    // Signalled by each accepted post. wait_for_posts() counts closures that are queued at the
    // same moment, so wait before run_posted() takes them away.
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    // Changes to true once, under mutex_, so no post gets in after end_loop() has emptied the
    // queue.
    bool ended_ = false;
};

class FakeWindow final : public InstallerWindow {
public:
    // The test should keep its own pointer to the FakeUi: ui_thread() returns it as a plain
    // UiThread, which does not offer run_posted() or fire_timers().
    explicit FakeWindow(std::shared_ptr<FakeUi> ui) : ui_(std::move(ui)) {}

    // Properties, readable and writable by the tests (the tests play the window's own part).
    std::string action_label, install_dir, target_dir, installed_version, progress_detail, restart_notice,
        setup_version, status_text, hint_url;
    bool agreement_accepted = false, busy = false, can_cancel = false, cancel_dialog_open = false, cancelled = false,
         cancelling = false, custom_install = false, failed = false, app_installed = false, environment_step = false,
         progress_visible = false, uninstalled = false, maintenance = false, focus_visible = false;
    std::vector<std::string> existing_installs;
    std::int32_t selected_install = 0;
    float progress = 0;
    // The answer of window_holds_component(); a test sets it to false to play a window without its
    // component.
    bool holds_component = true;

    // Every shell write in order, as "name=value".
    std::vector<std::string> writes;

    // Handlers bound by the shell.
    std::function<void()> confirm_action, open_app, retry_task, cancel_task, browse_install_dir, view_log,
        minimize_window, close_window, drag_window;
    std::function<void(std::uint8_t)> open_agreement;
    std::function<void(std::int32_t)> select_existing_install;
    std::function<CloseDecision()> close_request_handler;
    std::function<void(InputEventKind)> event_hook;
    // A handler that is set twice appears twice, so this also shows repeated binding.
    std::vector<std::string> bindings;  // callback names in binding order

    int agreement_hints = 0;
    std::vector<std::string> link_hints;
    // One answer for each close request, oldest first. With no handler bound the answer is Close.
    std::vector<CloseDecision> close_answers;
    bool minimized = false;
    int system_moves = 0;

    // Only the last answer counts: Close followed by a refusal reads as not closed, and so does a
    // window that was never asked.
    bool closed() const { return !close_answers.empty() && close_answers.back() == CloseDecision::Close; }

    void set_action_label(const std::string& v) override { write("action_label", action_label, v); }
    std::string get_action_label() const override { return action_label; }
    void set_agreement_accepted(bool v) override { write("agreement_accepted", agreement_accepted, v); }
    bool get_agreement_accepted() const override { return agreement_accepted; }
    void set_busy(bool v) override { write("busy", busy, v); }
    bool get_busy() const override { return busy; }
    void set_can_cancel(bool v) override { write("can_cancel", can_cancel, v); }
    bool get_can_cancel() const override { return can_cancel; }
    // Leaves "cancel_dialog_open=false" in writes even when the dialog was not open.
    void close_cancel_dialog() override { write("cancel_dialog_open", cancel_dialog_open, false); }
    bool get_cancel_dialog_open() const override { return cancel_dialog_open; }
    void set_cancelled(bool v) override { write("cancelled", cancelled, v); }
    bool get_cancelled() const override { return cancelled; }
    void set_cancelling(bool v) override { write("cancelling", cancelling, v); }
    bool get_cancelling() const override { return cancelling; }
    void set_install_dir(const std::string& v) override { write("install_dir", install_dir, v); }
    std::string get_install_dir() const override { return install_dir; }
    void set_custom_install(bool v) override { write("custom_install", custom_install, v); }
    bool get_custom_install() const override { return custom_install; }
    void set_failed(bool v) override { write("failed", failed, v); }
    bool get_failed() const override { return failed; }
    // Does not go through write(), because text_of() has no form for a list. An empty list is
    // recorded as "existing_installs=[]", and two entries a and b as "existing_installs=[a|b]".
    void set_existing_installs(const std::vector<std::string>& v) override;
    std::vector<std::string> get_existing_installs() const override { return existing_installs; }
    // Needs a body of its own: text_of() would accept the number as a bool, and 3 would be
    // recorded as "true".
    void set_selected_install(std::int32_t v) override;
    std::int32_t get_selected_install() const override { return selected_install; }
    void set_hint_url(const std::string& v) override { write("hint_url", hint_url, v); }
    std::string get_hint_url() const override { return hint_url; }
    void set_app_installed(bool v) override { write("app_installed", app_installed, v); }
    bool get_app_installed() const override { return app_installed; }
    void set_target_dir(const std::string& v) override { write("target_dir", target_dir, v); }
    std::string get_target_dir() const override { return target_dir; }
    void set_installed_version(const std::string& v) override { write("installed_version", installed_version, v); }
    std::string get_installed_version() const override { return installed_version; }
    // Formatted separately for the same reason as the selected installation; through text_of(),
    // 0.5 would become "true".
    void set_progress(float v) override;
    float get_progress() const override { return progress; }
    void set_progress_detail(const std::string& v) override { write("progress_detail", progress_detail, v); }
    std::string get_progress_detail() const override { return progress_detail; }
    void set_environment_step(bool v) override { write("environment_step", environment_step, v); }
    bool get_environment_step() const override { return environment_step; }
    void set_restart_notice(const std::string& v) override { write("restart_notice", restart_notice, v); }
    std::string get_restart_notice() const override { return restart_notice; }
    void set_setup_version(const std::string& v) override { write("setup_version", setup_version, v); }
    std::string get_setup_version() const override { return setup_version; }
    void set_progress_visible(bool v) override { write("progress_visible", progress_visible, v); }
    bool get_progress_visible() const override { return progress_visible; }
    void set_status_text(const std::string& v) override { write("status_text", status_text, v); }
    std::string get_status_text() const override { return status_text; }
    void set_uninstalled(bool v) override { write("uninstalled", uninstalled, v); }
    bool get_uninstalled() const override { return uninstalled; }
    void set_maintenance(bool v) override { write("maintenance", maintenance, v); }
    bool get_maintenance() const override { return maintenance; }
    // Computed from the fields on each call, so a test that sets failed directly sees the result
    // change without a line in writes.
    bool get_show_result() const override { return failed || cancelled || !restart_notice.empty() || uninstalled; }
    bool get_registration_missing() const override { return maintenance && target_dir.empty(); }
    void set_focus_visible(bool v) override { write("focus_visible", focus_visible, v); }
    bool get_focus_visible() const override { return focus_visible; }

    void on_confirm_action(std::function<void()> f) override { bind("confirm_action", confirm_action, std::move(f)); }
    void on_open_app(std::function<void()> f) override { bind("open_app", open_app, std::move(f)); }
    void on_retry_task(std::function<void()> f) override { bind("retry_task", retry_task, std::move(f)); }
    void on_cancel_task(std::function<void()> f) override { bind("cancel_task", cancel_task, std::move(f)); }
    void on_browse_install_dir(std::function<void()> f) override {
        bind("browse_install_dir", browse_install_dir, std::move(f));
    }
    void on_view_log(std::function<void()> f) override { bind("view_log", view_log, std::move(f)); }
    void on_open_agreement(std::function<void(std::uint8_t)> f) override {
        bind("open_agreement", open_agreement, std::move(f));
    }
    void on_minimize_window(std::function<void()> f) override { bind("minimize_window", minimize_window, std::move(f)); }
    void on_close_window(std::function<void()> f) override { bind("close_window", close_window, std::move(f)); }
    void on_drag_window(std::function<void()> f) override { bind("drag_window", drag_window, std::move(f)); }
    void on_select_existing_install(std::function<void(std::int32_t)> f) override {
        bind("select_existing_install", select_existing_install, std::move(f));
    }

    // Hints are kept apart from writes, and neither kind touches hint_url.
    void invoke_show_agreement_hint() override { ++agreement_hints; }
    void invoke_show_link_hint(const std::string& address) override { link_hints.push_back(address); }
    void invoke_minimize_window() override {
        if (minimize_window) minimize_window();
    }

    void request_window_close() override;
    // Appears in bindings as "close_request". The same word in writes stands for a request to
    // close, not for the binding.
    void set_close_request_handler(std::function<CloseDecision()> f) override {
        bind("close_request", close_request_handler, std::move(f));
    }
    // Goes into writes as "minimized=true" or "minimized=false", so its place among the property
    // writes can be checked.
    void set_window_minimized(bool v) override { write("minimized", minimized, v); }
    Status show_window() override {
        // An entry without "=value", as is "centre". Their positions show which properties were
        // already set when the window was shown or centred.
        writes.emplace_back("show");
        return {};
    }
    bool window_holds_component() const override { return holds_component; }
    void start_system_move() override { ++system_moves; }
    void set_event_hook(std::function<void(InputEventKind)> hook) override {
        bind("event_hook", event_hook, std::move(hook));
    }
    void centre_window() override { writes.emplace_back("centre"); }
    std::shared_ptr<UiThread> ui_thread() override { return ui_; }
    Status run_event_loop() override { return {}; }

private:
    // A number would convert silently to this bool overload, so pass only bool and std::string
    // fields to write().
    static std::string text_of(bool v) { return v ? "true" : "false"; }
    static std::string text_of(const std::string& v) { return v; }
    // The field and the value must have the same type, because T is deduced from both. A line is
    // appended even if the value does not change: setting busy to true twice gives two "busy=true"
    // lines.
    template <class T>
    void write(const char* name, T& field, const T& value) {
        field = value;
        writes.push_back(std::string(name) + "=" + text_of(value));
    }
    // The handler must already have the slot's exact function type, since F is deduced from both.
    // It replaces an earlier handler, and an empty one is stored and noted in bindings as well.
    template <class F>
    void bind(const char* name, F& slot, F handler) {
        bindings.emplace_back(name);
        slot = std::move(handler);
    }

    std::shared_ptr<FakeUi> ui_;
};

}  // namespace vorpa::shell::testing
