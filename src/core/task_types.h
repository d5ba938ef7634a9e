#pragma once
// Records shared by the task flows, the shell and the window.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

namespace vorpa {

enum class TaskKind : std::uint8_t {
    Open = 0,             // open the product without waiting
    OpenAndWait = 1,      // open it and wait for its first window (retry after an incomplete start)
    InstallOrRepair = 2,
    Uninstall = 3,
    None = 4,             // where a kind is remembered for retry: nothing to repeat
};

enum class ProgressStage : std::uint8_t {
    Prepare = 0,
    Download = 1,
    Verify = 2,
    Deploy = 3,
    Environment = 4,
    Launch = 5,
    Uninstall = 6,
};

enum class OutcomeCode : std::uint8_t {
    Done = 0,
    AppOpened = 1,
    AppNotReady = 2,
    RebootRequired = 3,
    Rebooting = 4,
    Failed = 5,  // never in a TaskOutcome; the shell gives it to an error result
};

struct TaskOutcome {
    std::string message;
    OutcomeCode code = OutcomeCode::Done;
    friend bool operator==(const TaskOutcome&, const TaskOutcome&) = default;
};

// Either the outcome of a task that ended as designed, or a complete error message.
struct TaskResult {
    std::variant<TaskOutcome, std::string> value;

    static TaskResult outcome(TaskOutcome o) { return TaskResult{std::move(o)}; }
    static TaskResult error(std::string message) { return TaskResult{std::move(message)}; }
    bool is_error() const { return value.index() == 1; }
    const TaskOutcome& as_outcome() const { return std::get<0>(value); }
    const std::string& as_error() const { return std::get<1>(value); }
};

inline constexpr std::uint8_t CANCEL_RUNNING = 0;
inline constexpr std::uint8_t CANCEL_REQUESTED = 1;
inline constexpr std::uint8_t CANCEL_COMMITTED = 2;

// One atomic byte per task: 0 running, 1 cancel requested (by the window, only from 0),
// 2 past the point of no return (by the task, only from 0). Both 1 and 2 are final.
struct CancelState {
    std::atomic<std::uint8_t> value{CANCEL_RUNNING};

    std::uint8_t load() const { return value.load(std::memory_order_acquire); }
    // The window's confirmed cancel; false when the task already committed.
    bool request_cancel() {
        std::uint8_t expected = CANCEL_RUNNING;
        return value.compare_exchange_strong(expected, CANCEL_REQUESTED, std::memory_order_acq_rel);
    }
};

struct TaskRequest {
    std::filesystem::path install_dir;
    TaskKind kind = TaskKind::None;
};

}  // namespace vorpa
