/*
 * Returns the real clocks unless a replacement function is set; one mutex guards both
 * replacements.
 */
#include "platform/clock.h"

#include <mutex>

#include "platform/per_system.h"

namespace vorpa::platform {
namespace {

std::mutex g_mutex;
std::function<LocalTime()> g_local;
std::function<std::chrono::system_clock::time_point()> g_system;

}  // namespace

LocalTime local_time() {
    {
        std::lock_guard lock(g_mutex);
        // Runs with g_mutex held, so a replacement must not call local_time, system_now or
        // set_test_clocks, which would lock it again.
        if (g_local) return g_local();
    }
    return per_system::local_time();
}

std::chrono::system_clock::time_point system_now() {
    {
        std::lock_guard lock(g_mutex);
        if (g_system) return g_system();
    }
    return std::chrono::system_clock::now();
}

void set_test_clocks(std::function<LocalTime()> local, std::function<std::chrono::system_clock::time_point()> system) {
    std::lock_guard lock(g_mutex);
    g_local = std::move(local);
    g_system = std::move(system);
}

}  // namespace vorpa::platform
