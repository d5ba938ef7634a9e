#include "platform/threads.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace vorpa::platform {

namespace {
// Linux keeps 16 bytes with the terminating NUL.
constexpr std::size_t kMaxThreadNameBytes = 15;
}  // namespace

void set_current_thread_name(std::string_view name) {
    std::string cut(name.substr(0, kMaxThreadNameBytes));
    (void)pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
    char buffer[kMaxThreadNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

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

}  // namespace vorpa::platform
