/*
 * Picks a unit by comparing the value with powers of 1024, then rounds it for display.
 */
#include "core/size_format.h"

#include <fmt/format.h>

namespace vorpa {

namespace {
constexpr double kKiB = 1024.0;
constexpr double kMiB = 1048576.0;
}  // namespace

std::string format_byte_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    const double size = static_cast<double>(bytes);
    // The unit is chosen before rounding, so 1048575 bytes stay below the MB limit and show as
    // "1024 KB".
    if (bytes < 1048576) return fmt::format("{:.0f} KB", size / kKiB);
    return fmt::format("{:.1f} MB", size / kMiB);
}

std::string format_transfer_rate(std::optional<double> bytes_per_second) {
    if (!bytes_per_second) return "计算中";
    const double rate = *bytes_per_second;
    if (rate < kKiB) return fmt::format("{:.0f} B/s", rate);
    if (rate < kMiB) return fmt::format("{:.0f} KB/s", rate / kKiB);
    return fmt::format("{:.1f} MB/s", rate / kMiB);
}

}  // namespace vorpa
