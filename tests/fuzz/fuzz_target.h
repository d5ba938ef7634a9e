#pragma once
// One fuzz target, run by two drivers: replay_main.cpp in the ordinary test build (the seeds,
// saved corpus files and a fixed number of deterministic mutations) and libfuzzer_main.cpp in the
// clang build under libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
// (run-libfuzzer.sh). The target's own source defines kFuzzTarget.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vorpa::fuzz {

struct FuzzTarget {
    const char* name;
    void (*init)();                                        // once, before any input; may be null
    void (*run)(const std::uint8_t* data, std::size_t size);  // aborts on a broken invariant
    std::vector<std::string> (*seeds)();                   // well-formed and hostile inputs to start from
    std::vector<std::string_view> tokens;                  // spliced into inputs by the replay mutations
};

extern const FuzzTarget kFuzzTarget;

[[noreturn]] inline void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void run_input(std::string_view input) {
    kFuzzTarget.run(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

}  // namespace vorpa::fuzz
