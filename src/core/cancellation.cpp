/*
 * Checks and settles the one atomic state that a cancel request and the commit compete for.
 */
#include "core/cancellation.h"

namespace vorpa {

Status check_cancelled(const CancelState& state) {
    if (state.load() == CANCEL_REQUESTED) return fail(kCancelledMessage);
    return {};
}

Status mark_point_of_no_return(CancelState& state) {
    // Only running can become committed.
    std::uint8_t expected = CANCEL_RUNNING;
    if (!state.value.compare_exchange_strong(expected, CANCEL_COMMITTED, std::memory_order_acq_rel))
        return fail(kCancelledMessage);
    return {};
}

}  // namespace vorpa
