#pragma once
// The installer's clocks fixed for one test; the real clocks come back at the end.
#include <chrono>

#include "platform/clock.h"

namespace vorpa::test {

class FixedClocks {
public:
    // The system clock fixed; local time stays real.
    explicit FixedClocks(std::chrono::system_clock::time_point system) {
        platform::set_test_clocks({}, [system] { return system; });
    }
    FixedClocks(platform::LocalTime local, std::chrono::system_clock::time_point system) {
        platform::set_test_clocks([local] { return local; }, [system] { return system; });
    }
    ~FixedClocks() { platform::set_test_clocks({}, {}); }
    FixedClocks(const FixedClocks&) = delete;
    FixedClocks& operator=(const FixedClocks&) = delete;
};

}  // namespace vorpa::test
