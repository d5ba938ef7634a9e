#pragma once
// Size and rate texts of the download log and the progress detail line. The units are powers
// of two although the texts say KB and MB.
#include <cstdint>
#include <optional>
#include <string>

namespace vorpa {

// "1023 B", "1024 KB", "4.8 MB".
std::string format_byte_size(std::uint64_t bytes);
// "计算中" without a rate, else "0 B/s", "1 KB/s", "1.0 MB/s".
std::string format_transfer_rate(std::optional<double> bytes_per_second);

}  // namespace vorpa
