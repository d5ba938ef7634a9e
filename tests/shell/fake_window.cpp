/*
 * Holds the queue and timer handling of FakeUi and those FakeWindow members that need formatting
 * or more than one step. Workers fill the queue under the mutex, and the test's thread takes it
 * out and runs it.
 */
#include "fake_window.h"

#include <fmt/format.h>

namespace vorpa::shell::testing {

bool FakeUi::post(std::function<void()> closure) {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(closure));
    cv_.notify_all();
    return true;
}

bool FakeUi::start_single_shot_timer(std::chrono::milliseconds delay, std::function<void()> closure) {
    if (!timers_available || !is_ui_thread()) return false;
    timers.emplace_back(delay, std::move(closure));
    return true;
}

int FakeUi::run_posted() {
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard lock(mutex_);
        // Takes only what is queued now: a closure posted by a running one waits for the next
        // call. The lock is released before anything runs, so closures can post freely.
        ready.swap(queue_);
    }
    int ran = 0;
    for (auto& closure : ready) {
        closure();
        ++ran;
    }
    return ran;
}

void FakeUi::wait_for_posts(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so posts that arrived earlier count and n = 0
    // returns at once.
    cv_.wait(lock, [&] { return queue_.size() >= n; });
}

void FakeUi::end_loop() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    queue_.clear();
}

void FakeUi::fire_timers() {
    // Moved out first, because a closure that starts a timer appends to timers, which would upset
    // a loop running over that same vector.
    auto pending = std::move(timers);
    timers.clear();
    for (auto& [delay, closure] : pending) closure();
}

void FakeWindow::set_existing_installs(const std::vector<std::string>& v) {
    existing_installs = v;
    writes.push_back(fmt::format("existing_installs=[{}]", fmt::join(v, "|")));
}

void FakeWindow::set_selected_install(std::int32_t v) {
    selected_install = v;
    writes.push_back(fmt::format("selected_install={}", v));
}

void FakeWindow::set_progress(float v) {
    progress = v;
    writes.push_back(fmt::format("progress={}", v));
}

void FakeWindow::request_window_close() {
    // Recorded before the handler runs, so anything the handler writes comes after
    // "close_request".
    writes.emplace_back("close_request");
    close_answers.push_back(close_request_handler ? close_request_handler() : CloseDecision::Close);
}

}  // namespace vorpa::shell::testing
