/*
 * Counts calls per fault point and makes one chosen call fail: arm_fault sets the target, and
 * fault_fires counts each call and compares.
 */
#include "platform/fault_injection.h"

#include <array>
#include <atomic>

namespace vorpa::platform {
namespace {

struct Slot {
    std::atomic<int> calls{0};
    std::atomic<int> fire_at{0};  // 0: disarmed
    std::atomic<int> code{5};
};
std::array<Slot, static_cast<std::size_t>(FaultPoint::Count)> g_slots;

Slot& slot(FaultPoint point) { return g_slots[static_cast<std::size_t>(point)]; }

}  // namespace

void arm_fault(FaultPoint point, int nth, int error_code) {
    Slot& s = slot(point);
    s.calls = 0;
    s.code = error_code;
    // Stored last, so a call that sees the new target finds the code already set.
    s.fire_at = nth;
}

void clear_faults() {
    for (auto& s : g_slots) {
        s.fire_at = 0;
        s.calls = 0;
    }
}

int fault_point_calls(FaultPoint point) { return slot(point).calls.load(); }

bool fault_fires(FaultPoint point, OsError& error) {
    Slot& s = slot(point);
    int n = ++s.calls;
    int at = s.fire_at.load();
    // Equality makes the fault fire once: with nth 3, calls 1 and 2 pass, 3 fails and 4 passes.
    if (at == 0 || n != at) return false;
    error = os_error_from_code(s.code.load());
    return true;
}

}  // namespace vorpa::platform
