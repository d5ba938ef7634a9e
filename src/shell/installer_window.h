#pragma once
// The shell's view of the installer window: its properties, its callbacks and the window and
// event-loop services reached through it. Plain C++ (no toolkit types), so that the shell's
// logic can be driven against a fake window in tests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/result.h"

namespace vorpa::shell {

// What the window-event hook is told about an input event.
enum class InputEventKind : std::uint8_t {
    TabPress,    // a press of the Tab key (with or without Shift), auto-repeats included
    MousePress,  // a press of any mouse button, double clicks included
    TouchBegin,  // the start of a touch
    Other,       // any other input event
};

// The close-request handler's answer.
enum class CloseDecision : std::uint8_t {
    KeepOpen,
    Close,
};

// The UI thread's event loop as other threads see it. post() may be called from any thread;
// everything else only on the UI thread.
class UiThread {
public:
    virtual ~UiThread() = default;

    // Queues the closure to run once on the UI thread, after every closure posted before it.
    // Once the event loop has ended the closure is dropped unrun and false is returned; closures
    // still queued when it ends are dropped unrun too.
    virtual bool post(std::function<void()> closure) = 0;

    // Runs the closure once on the UI thread after the delay. Refused (false, closure dropped)
    // off the UI thread or once the event loop has ended; a pending closure is dropped unrun
    // when the loop ends before it is due.
    virtual bool start_single_shot_timer(std::chrono::milliseconds delay, std::function<void()> closure) = 0;

    virtual bool is_ui_thread() const = 0;
};

class InstallerWindow;

// A handle that other threads may hold. upgrade() yields the window only on the thread that made
// the handle (the UI thread) and only while the window lives; otherwise nothing.
class WeakInstallerWindow {
public:
    WeakInstallerWindow() = default;

    std::shared_ptr<InstallerWindow> upgrade() const;

    // From any thread: posts a closure that upgrades the handle on the UI thread and, when that
    // yields the window, calls `update` with it. False when the closure was dropped.
    bool post(std::function<void(InstallerWindow&)> update) const;

private:
    friend WeakInstallerWindow as_weak(const std::shared_ptr<InstallerWindow>& window);

    std::weak_ptr<InstallerWindow> window_;
    std::shared_ptr<UiThread> ui_thread_;
    std::thread::id thread_;
};

// Makes a weak handle that remembers the calling thread (call it on the UI thread).
WeakInstallerWindow as_weak(const std::shared_ptr<InstallerWindow>& window);

// The window component. Every member is called on the UI thread only. Text is UTF-8.
class InstallerWindow {
public:
    virtual ~InstallerWindow() = default;

    // Properties. Setters re-evaluate every binding that reads the property.
    virtual void set_action_label(const std::string& value) = 0;
    virtual std::string get_action_label() const = 0;
    virtual void set_agreement_accepted(bool value) = 0;
    virtual bool get_agreement_accepted() const = 0;
    virtual void set_busy(bool value) = 0;
    virtual bool get_busy() const = 0;
    virtual void set_can_cancel(bool value) = 0;
    virtual bool get_can_cancel() const = 0;
    // The shell only ever closes the cancel dialog (writes cancel_dialog_open false).
    virtual void close_cancel_dialog() = 0;
    virtual bool get_cancel_dialog_open() const = 0;
    virtual void set_cancelled(bool value) = 0;
    virtual bool get_cancelled() const = 0;
    virtual void set_cancelling(bool value) = 0;
    virtual bool get_cancelling() const = 0;
    virtual void set_install_dir(const std::string& value) = 0;
    virtual std::string get_install_dir() const = 0;
    virtual void set_custom_install(bool value) = 0;
    virtual bool get_custom_install() const = 0;
    virtual void set_failed(bool value) = 0;
    virtual bool get_failed() const = 0;
    virtual void set_existing_installs(const std::vector<std::string>& rows) = 0;
    virtual std::vector<std::string> get_existing_installs() const = 0;
    virtual void set_selected_install(std::int32_t value) = 0;
    virtual std::int32_t get_selected_install() const = 0;
    virtual void set_hint_url(const std::string& value) = 0;
    virtual std::string get_hint_url() const = 0;
    virtual void set_app_installed(bool value) = 0;
    virtual bool get_app_installed() const = 0;
    virtual void set_target_dir(const std::string& value) = 0;
    virtual std::string get_target_dir() const = 0;
    virtual void set_installed_version(const std::string& value) = 0;
    virtual std::string get_installed_version() const = 0;
    virtual void set_progress(float value) = 0;
    virtual float get_progress() const = 0;
    virtual void set_progress_detail(const std::string& value) = 0;
    virtual std::string get_progress_detail() const = 0;
    virtual void set_environment_step(bool value) = 0;
    virtual bool get_environment_step() const = 0;
    virtual void set_restart_notice(const std::string& value) = 0;
    virtual std::string get_restart_notice() const = 0;
    virtual void set_setup_version(const std::string& value) = 0;
    virtual std::string get_setup_version() const = 0;
    virtual void set_progress_visible(bool value) = 0;
    virtual bool get_progress_visible() const = 0;
    virtual void set_status_text(const std::string& value) = 0;
    virtual std::string get_status_text() const = 0;
    virtual void set_uninstalled(bool value) = 0;
    virtual bool get_uninstalled() const = 0;
    virtual void set_maintenance(bool value) = 0;
    virtual bool get_maintenance() const = 0;
    // Computed by the window.
    virtual bool get_show_result() const = 0;
    virtual bool get_registration_missing() const = 0;
    // The forms' global FocusState.focus_visible.
    virtual void set_focus_visible(bool value) = 0;
    virtual bool get_focus_visible() const = 0;

    // Handlers of the callbacks the window raises; each call replaces the earlier handler.
    virtual void on_confirm_action(std::function<void()> handler) = 0;
    virtual void on_browse_install_dir(std::function<void()> handler) = 0;
    virtual void on_close_window(std::function<void()> handler) = 0;
    virtual void on_cancel_task(std::function<void()> handler) = 0;
    virtual void on_drag_window(std::function<void()> handler) = 0;
    virtual void on_minimize_window(std::function<void()> handler) = 0;
    // 0 the user licence, 1 the privacy policy.
    virtual void on_open_agreement(std::function<void(std::uint8_t page)> handler) = 0;
    virtual void on_open_app(std::function<void()> handler) = 0;
    virtual void on_retry_task(std::function<void()> handler) = 0;
    virtual void on_view_log(std::function<void()> handler) = 0;
    virtual void on_select_existing_install(std::function<void(std::int32_t row)> handler) = 0;

    // Callbacks the shell raises: the first two are answered by the window itself, the third
    // runs the shell's own bound handler.
    virtual void invoke_show_agreement_hint() = 0;
    virtual void invoke_show_link_hint(const std::string& address) = 0;
    virtual void invoke_minimize_window() = 0;

    // Window services.
    // Delivers a close request as if the user had closed the window; the close-request handler
    // decides. Closing hides the window, which ends the event loop.
    virtual void request_window_close() = 0;
    // The one handler of close requests; without one, a close request closes.
    virtual void set_close_request_handler(std::function<CloseDecision()> handler) = 0;
    virtual void set_window_minimized(bool minimized) = 0;
    // Makes the window visible at its fixed size.
    virtual Status show_window() = 0;
    virtual bool window_holds_component() const = 0;
    // Starts the system's move of the window from the pointer's position (during a left press).
    virtual void start_system_move() = 0;
    // Sees every input event of the window before the window handles it; never consumes it.
    virtual void set_event_hook(std::function<void(InputEventKind)> hook) = 0;
    // Moves the shown window to the centre of the monitor that holds it, keeping its size.
    virtual void centre_window() = 0;

    // Event loop.
    virtual std::shared_ptr<UiThread> ui_thread() = 0;
    // Runs until the window closes; afterwards posted closures and timers are dropped.
    virtual Status run_event_loop() = 0;
};

}  // namespace vorpa::shell
