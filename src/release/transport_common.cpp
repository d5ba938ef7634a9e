/*
 * Holds the header and status rules the transports share, and two counters through which tests
 * make the next client builds or transfer set-ups fail.
 */
#include "release/transport_common.h"

#include <atomic>

#include "release/http_transport.h"

namespace vorpa::release {

namespace {

std::atomic<int> g_failing_client_builds{0};
std::atomic<int> g_failing_transfer_setups{0};

// Takes one failure off the counter. A failed exchange reloads left, so threads racing for the
// last one cannot both get it or push the count below 0.
bool take_failure(std::atomic<int>& counter) {
    int left = counter.load();
    while (left > 0)
        if (counter.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    // Nineteen digits are at most 9,999,999,999,999,999,999, which fits in 64 bits, so the loop
    // below cannot overflow.
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool take_client_build_failure() { return take_failure(g_failing_client_builds); }
bool take_transfer_setup_failure() { return take_failure(g_failing_transfer_setups); }

namespace testing {
// Replaces what is left of an earlier count instead of adding to it; 0 switches the failures off.
void fail_next_client_builds(int count) { g_failing_client_builds = count; }
void fail_next_transfer_setups(int count) { g_failing_transfer_setups = count; }
}  // namespace testing

}  // namespace vorpa::release
