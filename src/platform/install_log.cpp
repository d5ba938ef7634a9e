/*
 * Formats the timestamp and the line for the install log, without touching the log itself.
 */
#include "platform/install_log.h"

#include <fmt/format.h>

#include "core/control_characters.h"

namespace vorpa::platform {

std::string log_timestamp(const LocalTime& t, std::chrono::system_clock::time_point system) {
    // Only the date is checked: month 13 switches to Unix seconds, while the time of day is
    // printed as given.
    if (t.year >= 2000 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31)
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
    auto since = system.time_since_epoch();
    // Without this test, 1.5 seconds before 1970 would print as -1.
    if (since.count() < 0) return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string install_log_line(std::string_view timestamp, std::string_view message) {
    return fmt::format("[{}] {}\n", timestamp, escape_control_characters(message));
}

}  // namespace vorpa::platform
