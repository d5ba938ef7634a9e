/*
 * Starts named threads in two ways: a detached one that reports a failed start, and a group that
 * shares one body with the caller and is joined before the call returns.
 */
#include "platform/threads.h"

#include <system_error>
#include <thread>
#include <vector>

namespace vorpa::platform {

OsResult<void> spawn_detached_thread(std::string name, std::function<void()> body) {
    try {
        std::thread thread([name = std::move(name), body = std::move(body)]() mutable {
            set_current_thread_name(name);
            body();
        });
        thread.detach();
    } catch (const std::system_error& e) {
        // EAGAIN here means no resources for a thread, not a lock held elsewhere.
        return fail(OsError{OsError::Kind::Other, e.code().value()});
    }
    return {};
}

void run_workers(unsigned workers, std::string_view name, const std::function<void(unsigned worker)>& body) {
    std::vector<std::thread> threads;
    // Counting starts at 1 because the caller is worker 0; with workers 0 or 1 no thread is
    // started and body(0) still runs.
    for (unsigned worker = 1; worker < workers; ++worker) {
        try {
            threads.emplace_back([&body, worker, name = std::string(name)] {
                set_current_thread_name(name);
                body(worker);
            });
        } catch (const std::system_error&) {
            break;  // the workers already running share the work
        }
    }
    body(0);
    for (std::thread& thread : threads) thread.join();
}

unsigned hardware_threads() {
    const unsigned count = std::thread::hardware_concurrency();
    // The standard library returns 0 when the count is unknown.
    return count == 0 ? 1 : count;
}

}  // namespace vorpa::platform
