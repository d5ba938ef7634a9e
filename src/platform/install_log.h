#pragma once
// install.log in the installer data directory: every subsystem but the window logs here.
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace vorpa::platform {

// Appends install_log_line of the local timestamp and the message to install.log. Never creates
// the directory; every failure is ignored.
void append_install_log(std::string_view message);

// "[timestamp] message\n" with every control character of the message escaped
// (escape_control_characters), so that one call is one line whatever text the message carries:
// names from a manifest or a marker cannot forge lines of their own.
std::string install_log_line(std::string_view timestamp, std::string_view message);

// The bracketed timestamp: local time when it is plausible (year 2000 or later, month 1 to 12,
// day 1 to 31), else the Unix seconds, or "0" before 1970.
std::string log_timestamp(const LocalTime& local, std::chrono::system_clock::time_point system);

}  // namespace vorpa::platform
