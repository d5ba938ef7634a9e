#pragma once
// The clocks the installer reads: local wall-clock time and the system time.
#include <chrono>
#include <cstdint>
#include <functional>

namespace vorpa::platform {

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The local wall-clock time (GetLocalTime).
LocalTime local_time();
// The system time.
std::chrono::system_clock::time_point system_now();

// Test-only: replace both clocks (pass empty functions to restore the real ones).
void set_test_clocks(std::function<LocalTime()> local, std::function<std::chrono::system_clock::time_point()> system);

}  // namespace vorpa::platform
