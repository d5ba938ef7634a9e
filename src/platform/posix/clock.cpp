/*
 * Takes all fields from one reading of the clock, so they belong to the same second.
 */
#include <ctime>

#include "platform/per_system.h"

namespace vorpa::platform::per_system {

LocalTime local_time() {
    std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    // tm_year 124 and tm_mon 0 become 2024 and 1.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace vorpa::platform::per_system
