/*
 * Makes chosen calls of a fault point fail, end the process or run a callback. Each point has a
 * slot with one call counter, which fault_fires advances and compares with the armed call numbers.
 * Arming anything at a point restarts that counter, so it also shifts whatever else is armed
 * there. The numbers are atomics; the callback needs the mutex.
 */
#include "platform/fault_injection.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "platform/win32/win32_support.h"

namespace vorpa::platform {
namespace {

struct Slot {
    std::atomic<int> calls{0};
    std::atomic<int> fire_at{0};    // 0: disarmed
    std::atomic<int> code{5};
    std::atomic<int> kill_at{0};    // 0: disarmed
    std::atomic<int> action_at{0};  // 0: disarmed
    std::function<void()> action;   // guarded by g_actions
};
std::mutex g_actions;
std::array<Slot, static_cast<std::size_t>(FaultPoint::Count)> g_slots;

Slot& slot(FaultPoint point) { return g_slots[static_cast<std::size_t>(point)]; }

}  // namespace

void arm_fault(FaultPoint point, int nth, int error_code) {
    Slot& s = slot(point);
    s.calls = 0;
    s.code = error_code;
    // Stored last, so a thread that sees the new call number also sees its error code. With nth 2,
    // the first call passes, the second fails and the third passes again.
    s.fire_at = nth;
}

void arm_kill(FaultPoint point, int nth) {
    Slot& s = slot(point);
    s.calls = 0;
    s.kill_at = nth;
}

void arm_action(FaultPoint point, int nth, std::function<void()> action) {
    Slot& s = slot(point);
    std::lock_guard lock(g_actions);
    s.calls = 0;
    s.action = std::move(action);
    s.action_at = nth;
}

void clear_faults() {
    std::lock_guard lock(g_actions);
    for (auto& s : g_slots) {
        s.fire_at = 0;
        s.kill_at = 0;
        s.action_at = 0;
        s.action = nullptr;
        s.calls = 0;
    }
}

int fault_point_calls(FaultPoint point) { return slot(point).calls.load(); }

bool fault_fires(FaultPoint point, OsError& error) {
    Slot& s = slot(point);
    // Counted even when nothing is armed, which is what fault_point_calls reports.
    int n = ++s.calls;
    if (int kill_at = s.kill_at.load(); kill_at != 0 && n == kill_at) {
        // No clean-up of any kind: the process ends here as if killed from outside (the code a
        // process killed by the task manager reports is 1; 137 names the kill as elsewhere).
        TerminateProcess(GetCurrentProcess(), 137);
    }
    if (int action_at = s.action_at.load(); action_at != 0 && n == action_at) {
        std::function<void()> action;
        {
            std::lock_guard lock(g_actions);
            // Taken out under the lock but run after its release, so the action may itself call
            // arm_action or clear_faults without deadlocking. The exchange empties the slot, so
            // one arming runs it at most once.
            action = std::exchange(s.action, nullptr);
        }
        if (action) action();
    }
    int at = s.fire_at.load();
    if (at == 0 || n != at) return false;
    error = os_error_from_code(s.code.load());
    return true;
}

}  // namespace vorpa::platform
