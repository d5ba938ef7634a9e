/*
 * Counts calls per fault point and makes a chosen one fail, kill the process or run an action. The
 * arm functions store a 1-based call number in the point's slot, and fault_fires compares it with
 * the running count on each call.
 */
#include "platform/fault_injection.h"
#include "platform/fault_kill.h"

#include <array>
#include <atomic>
#include <mutex>
#include <utility>

namespace vorpa::platform {
namespace {

struct Slot {
    std::atomic<int> calls{0};
    std::atomic<int> fire_at{0};    // 0: disarmed
    std::atomic<int> code{5};
    std::atomic<int> kill_at{0};    // 0: disarmed
    std::atomic<int> kill_after{0}; // 0: disarmed
    std::atomic<int> action_at{0};  // 0: disarmed
    std::atomic<int> after_failure_at{0};     // 0: disarmed
    std::atomic<int> calls_after_failure{0};  // since the first injected failure
    std::function<void()> action;   // guarded by g_actions
};
std::mutex g_actions;
std::atomic<bool> g_kill_at_next_call{false};
std::atomic<bool> g_failed{false};  // an armed fault has fired since the last clear
std::array<Slot, static_cast<std::size_t>(FaultPoint::Count)> g_slots;

Slot& slot(FaultPoint point) { return g_slots[static_cast<std::size_t>(point)]; }

}  // namespace

void arm_fault(FaultPoint point, int nth, int error_code) {
    Slot& s = slot(point);
    // The count is shared by the triggers of this point, so arming one restarts the counting for
    // others already armed on it. fire_at is stored last, so a call that sees it also sees the new
    // code.
    s.calls = 0;
    s.code = error_code;
    s.fire_at = nth;
}

void arm_kill(FaultPoint point, int nth) {
    Slot& s = slot(point);
    s.calls = 0;
    s.kill_at = nth;
}

void arm_fault_after_failure(FaultPoint point, int nth, int error_code) {
    Slot& s = slot(point);
    s.calls_after_failure = 0;
    // The same field arm_fault uses: if both are armed on one point, the code given last applies
    // to both failures.
    s.code = error_code;
    s.after_failure_at = nth;
}

void arm_kill_after(FaultPoint point, int nth) {
    Slot& s = slot(point);
    s.calls = 0;
    s.kill_after = nth;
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
        s.kill_after = 0;
        s.after_failure_at = 0;
        s.calls_after_failure = 0;
        s.action_at = 0;
        s.action = nullptr;
        s.calls = 0;
    }
    g_kill_at_next_call = false;
    g_failed = false;
}

int fault_point_calls(FaultPoint point) { return slot(point).calls.load(); }

bool fault_fires(FaultPoint point, OsError& error) {
    auto die = [] { end_process_as_killed(); };
    // Set by arm_kill_after, whatever the point. With CreateFile armed at 1, that create goes
    // ahead and a following Write dies here, uncounted.
    if (g_kill_at_next_call.load()) die();
    Slot& s = slot(point);
    int n = ++s.calls;
    if (int kill_at = s.kill_at.load(); kill_at != 0 && n == kill_at) die();
    if (int kill_after = s.kill_after.load(); kill_after != 0 && n == kill_after) g_kill_at_next_call = true;
    if (int action_at = s.action_at.load(); action_at != 0 && n == action_at) {
        std::function<void()> action;
        {
            std::lock_guard lock(g_actions);
            // Taken out under the lock but run outside it, so the action runs once and may itself
            // arm or clear faults.
            action = std::exchange(s.action, nullptr);
        }
        if (action) action();
    }
    int at = s.fire_at.load();
    // Equality makes the fault fire once: with nth = 2, calls 1 and 3 pass.
    if (at != 0 && n == at) {
        g_failed = true;
        error = os_error_from_code(s.code.load());
        return true;
    }
    // The first failure has already returned above, so it is not counted; counting starts with the
    // next call of this point.
    if (int after = s.after_failure_at.load(); after != 0 && g_failed.load() && ++s.calls_after_failure == after) {
        error = os_error_from_code(s.code.load());
        return true;
    }
    return false;
}

}  // namespace vorpa::platform
