/*
 * Turns the form's signals into calls of the shell's handlers, one replaceable handler per signal.
 * The window fills the handler fields and connects the slots by name; a signal without a handler
 * does nothing.
 */
#pragma once
// Receives the window's QML signals and hands them to the shell's handlers.
#include <QObject>
#include <cstdint>
#include <functional>

namespace vorpa::shell::qt {

// Needs Q_OBJECT and real slots, because connections made by text look the slots up in the
// meta-object.
class CallbackRelay : public QObject {
    Q_OBJECT
public:
    std::function<void()> confirm_action_handler;
    std::function<void()> browse_install_dir_handler;
    std::function<void()> close_window_handler;
    std::function<void()> cancel_task_handler;
    std::function<void()> drag_window_handler;
    std::function<void()> minimize_window_handler;
    std::function<void(std::uint8_t)> open_agreement_handler;
    std::function<void()> open_app_handler;
    std::function<void()> retry_task_handler;
    std::function<void()> view_log_handler;
    std::function<void(std::int32_t)> select_existing_install_handler;

public slots:
    void confirm_action() { call(confirm_action_handler); }
    void browse_install_dir() { call(browse_install_dir_handler); }
    void close_window() { call(close_window_handler); }
    void cancel_task() { call(cancel_task_handler); }
    void drag_window() { call(drag_window_handler); }
    void minimize_window() { call(minimize_window_handler); }
    // QML passes an int and the handler takes a byte, so pages 0 to 255 arrive unchanged and 256
    // would arrive as 0.
    void open_agreement(int page) {
        // A copy: the handler may replace itself while it runs.
        if (auto handler = open_agreement_handler)
            handler(static_cast<std::uint8_t>(page));
    }
    void open_app() { call(open_app_handler); }
    void retry_task() { call(retry_task_handler); }
    void view_log() { call(view_log_handler); }
    void select_existing_install(int row) {
        if (auto handler = select_existing_install_handler)
            handler(row);
    }

private:
    // Taking the handler by value is what makes the copy here, so a handler can replace its own
    // field and still finish.
    static void call(std::function<void()> handler) {
        if (handler)
            handler();
    }
};

}  // namespace vorpa::shell::qt
