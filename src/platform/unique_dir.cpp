#include "platform/unique_dir.h"
#include "core/path_text.h"

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/file.h"

namespace vorpa::platform {
namespace {

// seconds × 1 000 000 000 + nanoseconds in decimal, exact for any 64-bit second count (the
// value needs up to 128 bits).
std::string nanoseconds_text(std::uint64_t seconds, std::uint32_t nanoseconds) {
    if (seconds == 0) return fmt::format("{}", nanoseconds);
    return fmt::format("{}{:09}", seconds, nanoseconds);
}

}  // namespace

Result<std::string> unique_name(std::string_view prefix) {
    using namespace std::chrono;
    // The time is read once, before the process id.
    const auto since_epoch = system_now().time_since_epoch();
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

}  // namespace vorpa::platform
