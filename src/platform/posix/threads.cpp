/*
 * Sets and reads the calling thread's name through the pthread calls.
 */
#include "platform/threads.h"

#include <pthread.h>

namespace vorpa::platform {

namespace {
// Linux keeps 16 bytes with the terminating NUL.
constexpr std::size_t kMaxThreadNameBytes = 15;
}  // namespace

void set_current_thread_name(std::string_view name) {
    // A longer name would be refused whole, so it is cut first; the copy also supplies the
    // terminating NUL that a string_view may lack.
    std::string cut(name.substr(0, kMaxThreadNameBytes));
    (void)pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
    char buffer[kMaxThreadNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
    return buffer;
}

}  // namespace vorpa::platform
