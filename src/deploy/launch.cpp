#include "deploy/launch.h"
#include "core/path_text.h"
#include "core/product.h"

#include <fmt/format.h>

#include <thread>

#include "core/unicode_case.h"
#include "platform/file.h"
#include "platform/install_log.h"

namespace vorpa::deploy {
namespace {

// The largest ready file worth reading: a process id is a handful of digits.
constexpr std::uint64_t kMaxReadyFileBytes = 4096;

// "exit code: 3", or for a code with its top bit set "exit code: 0xc0000005".
std::string exit_status_text(std::uint32_t code) {
    if (code & 0x80000000u) return fmt::format("exit code: {:#x}", code);
    return fmt::format("exit code: {}", code);
}

}  // namespace

Result<platform::Process> spawn_app(const std::filesystem::path& install_dir,
                                    const std::optional<std::filesystem::path>& ready_file) {
    platform::ProcessOptions options;
    options.working_directory = install_dir;
    if (ready_file) options.added_variable = std::pair{std::string(kReadyFileVariable), path_to_utf8(*ready_file)};
    auto process = platform::start_process(install_dir / path_from_utf8(kProgramName), options);
    if (!process) return fail(fmt::format("启动 Vorpa 失败 {}", process.error().text()));
    return std::move(process).value();
}

bool ready_file_names_process(const std::filesystem::path& ready_file, std::uint32_t process_id) {
    using namespace platform;
    // Full sharing: the product may still hold the file open.
    auto file = File::open(ready_file, {.access = kAccessRead, .share = kShareAll, .follow_links = true});
    if (!file) return false;
    auto bytes = file->read_all(kMaxReadyFileBytes);
    if (!bytes) return false;
    std::u32string text = decode_utf8_lossy(*bytes);
    if (encode_utf8(text) != *bytes) return false;  // not valid UTF-8
    return encode_utf8(trim_white_space(std::u32string_view(text))) == std::to_string(process_id);
}

TaskOutcome launch_and_wait_ready(const std::filesystem::path& install_dir, const std::filesystem::path& job_dir,
                                  const std::optional<std::string>& version, const ReadyWaitTiming& timing) {
    const std::filesystem::path ready_file = job_dir / path_from_utf8(kReadyFileName);
    auto process = spawn_app(install_dir, ready_file);
    if (!process)
        return {fmt::format("程序已安装，启动未完成。{}", process.error()), OutcomeCode::AppNotReady};
    const std::uint32_t id = process->id();
    const auto start = std::chrono::steady_clock::now();

    // Per pass: the limit, then the ready file, then the exit status. The first pass runs at
    // once, and a product that wrote the file and exited right after counts as ready.
    for (;;) {
        auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        if (elapsed >= timing.limit)
            return {"程序已安装，打开 Vorpa 超时。请检查是否已有窗口，再重试。", OutcomeCode::AppNotReady};
        if (ready_file_names_process(ready_file, id)) {
            std::string name = version ? fmt::format("Vorpa {}", *version) : std::string("Vorpa");
            return {fmt::format("{} 已安装，主界面已就绪", name), OutcomeCode::AppOpened};
        }
        if (auto status = process->try_wait(); status && *status) {
            platform::append_install_log(fmt::format("Vorpa 启动进程退出：{}", exit_status_text(**status)));
            return {"程序已安装，Vorpa 提前退出，请重试。", OutcomeCode::AppNotReady};
        }
        std::this_thread::sleep_for(timing.poll_interval);
    }
}

}  // namespace vorpa::deploy
