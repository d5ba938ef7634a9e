#pragma once
// Starting the installed product, and waiting for its first window through the ready file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/task_types.h"
#include "platform/process.h"

namespace vorpa::deploy {

// The product writes its own process id, in decimal, into the file this variable names once its
// first window is ready.
inline constexpr std::string_view kReadyFileVariable = "VORPA_SETUP_READY_FILE";
inline constexpr std::string_view kReadyFileName = "ready";
inline constexpr std::chrono::seconds READY_WAIT_LIMIT{25};
inline constexpr std::chrono::milliseconds READY_POLL_INTERVAL{100};

struct ReadyWaitTiming {
    std::chrono::seconds limit = READY_WAIT_LIMIT;  // whole seconds since the start
    std::chrono::milliseconds poll_interval = READY_POLL_INTERVAL;
};

// Starts <install_dir>/vorpa.exe without arguments in the install directory, with this process's
// environment plus VORPA_SETUP_READY_FILE when a ready file is given. "启动 Vorpa 失败 {}" with
// the system error text when it cannot start.
Result<platform::Process> spawn_app(const std::filesystem::path& install_dir,
                                    const std::optional<std::filesystem::path>& ready_file);

// The ready-file protocol: the file, read whole as UTF-8 and trimmed of white space at both ends,
// is exactly the decimal process id. Missing, unreadable or anything else: not ready (yet).
bool ready_file_names_process(const std::filesystem::path& ready_file, std::uint32_t process_id);

// Starts the product with the ready file "ready" in the job directory and waits until it reports
// ready (code 1, "{} 已安装，主界面已就绪" with "Vorpa" or "Vorpa <version>"), cannot start
// ("程序已安装，启动未完成。{}"), exits first ("程序已安装，Vorpa 提前退出，请重试。", logged as
// "Vorpa 启动进程退出：{}") or the limit passes ("程序已安装，打开 Vorpa 超时。请检查是否已有窗口，再重试。"),
// all three code 2. The product is never ended; its handle is closed in every case.
TaskOutcome launch_and_wait_ready(const std::filesystem::path& install_dir, const std::filesystem::path& job_dir,
                                  const std::optional<std::string>& version, const ReadyWaitTiming& timing = {});

}  // namespace vorpa::deploy
