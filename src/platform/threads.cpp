#include "platform/threads.h"

#include <system_error>
#include <thread>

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

}  // namespace vorpa::platform
