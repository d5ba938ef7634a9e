/*
 * Builds names that carry the creating process's id and the time, and reads them back to tell
 * leftovers from work in progress. unique_name writes such a name and unique_name_process is its
 * strict inverse; the search for leftovers only lists paths and removes nothing. create_unique_dir
 * adds the "-" after its prefix itself, while the reading functions take the prefix as it stands,
 * so directories made with "job" are found with "job-".
 */
#include "platform/unique_dir.h"
#include "core/path_text.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/directory_listing.h"
#include "platform/file.h"
#include "platform/system_info.h"

namespace vorpa::platform {
namespace {

// seconds × 1 000 000 000 + nanoseconds in decimal, exact for any 64-bit second count (the
// value needs up to 128 bits).
std::string nanoseconds_text(std::uint64_t seconds, std::uint32_t nanoseconds) {
    // Padding after zero seconds would give leading zeros, which plain_decimal refuses. With 12
    // seconds and 345 nanoseconds the padded form is "12000000345".
    if (seconds == 0) return fmt::format("{}", nanoseconds);
    return fmt::format("{}{:09}", seconds, nanoseconds);
}

// A decimal number as fmt writes it: digits only, no leading zero unless it is "0".
bool plain_decimal(std::string_view text) {
    // "0" passes and "007" does not, so one number has just one accepted spelling.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

Result<std::string> unique_name(std::string_view prefix) {
    using namespace std::chrono;
    // The time is read once, before the process id.
    const auto since_epoch = system_now().time_since_epoch();
    // A negative count would wrap to a huge value in the unsigned casts below.
    if (since_epoch < decltype(since_epoch)::zero()) return fail("second time provided was later than self");
    const auto whole = duration_cast<seconds>(since_epoch);
    const auto sub = duration_cast<nanoseconds>(since_epoch - whole);
    const std::string nanos = nanoseconds_text(static_cast<std::uint64_t>(whole.count()),
                                               static_cast<std::uint32_t>(sub.count()));
    return fmt::format("{}{}-{}", prefix, current_process_id(), nanos);
}

Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent, std::string_view prefix) {
    VORPA_ASSIGN_OR_RETURN(std::string name, unique_name(fmt::format("{}-", prefix)));
    std::filesystem::path dir = parent / path_from_utf8(name);
    auto created = platform::create_directory(dir);
    if (!created) return fail(fmt::format("创建安装任务目录失败 {}", created.error().text()));
    return dir;
}

std::optional<std::uint32_t> unique_name_process(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    name.remove_prefix(prefix.size());
    // The first dash after the prefix ends the process id. A further dash stays in the nanoseconds
    // part and fails the digit test.
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view pid = name.substr(0, dash);
    const std::string_view nanoseconds = name.substr(dash + 1);
    // A process id fits 32 bits and is never 0; the nanoseconds need up to 39 digits.
    if (!plain_decimal(pid) || pid.size() > 10 || !plain_decimal(nanoseconds) || nanoseconds.size() > 39)
        return std::nullopt;
    // At most ten digits reach this point, so the conversion cannot throw. Ten digits can still
    // exceed 32 bits, as 4294967296 does, hence the range check.
    const std::uint64_t value = std::stoull(std::string(pid));
    if (value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool made_by_ended_process(std::string_view name, std::string_view prefix) {
    const auto pid = unique_name_process(name, prefix);
    // This process plainly still runs, so its own names are kept without a lookup.
    if (!pid || *pid == current_process_id()) return false;
    auto running = process_running(*pid);
    return running && !*running;
}

std::vector<std::filesystem::path> left_by_ended_processes(const std::filesystem::path& parent, std::string_view prefix,
                                                           EntryType type) {
    std::vector<std::filesystem::path> left;
    auto entries = list_directory(parent);
    if (!entries) return left;
    for (const DirectoryEntry& entry : *entries)
        if (entry.type == type && made_by_ended_process(entry.name, prefix)) left.push_back(parent / path_from_utf8(entry.name));
    return left;
}

}  // namespace vorpa::platform
