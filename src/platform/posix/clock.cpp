#include "platform/clock.h"

#include <ctime>
#include <mutex>

namespace vorpa::platform {
namespace {

std::mutex g_mutex;
std::function<LocalTime()> g_local;
std::function<std::chrono::system_clock::time_point()> g_system;

}  // namespace

LocalTime local_time() {
    {
        std::lock_guard lock(g_mutex);
        if (g_local) return g_local();
    }
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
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
