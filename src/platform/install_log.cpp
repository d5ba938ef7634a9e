#include "platform/install_log.h"

#include <fmt/format.h>

namespace vorpa::platform {

std::string log_timestamp(const LocalTime& t, std::chrono::system_clock::time_point system) {
    if (t.year >= 2000 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31)
        return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", t.year, t.month, t.day, t.hour, t.minute, t.second);
    auto since = system.time_since_epoch();
    if (since.count() < 0) return "0";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string install_log_line(std::string_view timestamp, std::string_view message) {
    std::string line = fmt::format("[{}] ", timestamp);
    line.reserve(line.size() + message.size() + 1);
    for (std::size_t i = 0; i < message.size(); ++i) {
        const auto byte = static_cast<unsigned char>(message[i]);
        // C1 controls, U+0080 to U+009F, are the UTF-8 pairs C2 80 to C2 9F (NEL among them).
        const bool c1 = byte == 0xC2 && i + 1 < message.size() && static_cast<unsigned char>(message[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(message[i + 1]) <= 0x9F;
        if (c1) {
            line += fmt::format("\\u{:04X}", static_cast<unsigned char>(message[++i]));
        } else if (byte == '\n') {
            line += "\\n";
        } else if (byte == '\r') {
            line += "\\r";
        } else if (byte == '\t') {
            line += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            line += fmt::format("\\u{:04X}", byte);
        } else {
            line += message[i];
        }
    }
    line += '\n';
    return line;
}

}  // namespace vorpa::platform
