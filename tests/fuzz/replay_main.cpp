// A fuzz target without libFuzzer: runs its seeds, every file of the directories named on the
// command line (a saved corpus or crash inputs), and then a fixed number of deterministic random
// mutations of them.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"

namespace {

using vorpa::fuzz::kFuzzTarget;

// Runs the starting inputs unchanged, then mutated copies of them. Each mutation applies one to
// eight edits to a fresh copy of one starting input, and its result is not fed back into the pool.
// The random choices come from one generator with a fixed start value, so the same inputs in the
// same order give the same run; an added seed or an extra draw changes what follows. A broken
// invariant aborts the process, so the closing report is reached when none occurred.
std::string mutate(std::string s, std::mt19937& rng) {
    static constexpr std::string_view kBytes[] = {"\xff\xff\xff\xff", std::string_view("\x00\x00\x00\x00", 4), "\xff\xff",
                                                  "\x7f\xff\xff\xff", "\x80"};
    const auto& tokens = kFuzzTarget.tokens;
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        // An empty string gets position 0, which avoids a modulo by zero and is still valid for
        // the inserting edits.
        std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 7) {
            case 0: if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8))); break;
            case 1: if (!s.empty()) s[at] = static_cast<char>(rng()); break;
            case 2: s.resize(at); break;
            case 3: s.insert(at, 1, static_cast<char>(rng())); break;
            case 4: {
                std::string_view bytes = kBytes[rng() % std::size(kBytes)];
                // Overwrites in place, but can lengthen the string near its end: with 10 bytes,
                // position 8 and a 4-byte pattern, 2 bytes go and 4 come in, which leaves 12.
                s.replace(at, std::min(bytes.size(), s.size() - at), bytes);
                break;
            }
            // erase() cuts off a count that runs past the end.
            case 5: if (s.size() > 4) s.erase(at, 1 + rng() % 16); break;
            case 6: {
                if (tokens.empty()) break;
                std::string_view token = tokens[rng() % tokens.size()];
                if (rng() % 2) s.insert(at, token);
                else s.replace(at, std::min(token.size(), s.size() - at), token);
                break;
            }
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (kFuzzTarget.init) kFuzzTarget.init();
    long iterations = 2000;
    auto inputs = kFuzzTarget.seeds();
    // Taken before corpus files join the same list, so that the report can count the two apart.
    const std::size_t seed_count = inputs.size();
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--iterations=", 0) == 0) {
            // 13 is the length of "--iterations=". A value of 0 replays the inputs without
            // mutations.
            iterations = std::strtol(arg.c_str() + 13, nullptr, 10);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(arg)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream data;
            data << in.rdbuf();
            inputs.push_back(data.str());
            ++replayed;
        }
    }
    // The mutation loop takes a modulo by inputs.size(), so it must not be reached with an empty
    // list.
    if (inputs.empty()) {
        std::fprintf(stderr, "%s fuzz replay: no input\n", kFuzzTarget.name);
        return 1;
    }
    for (const std::string& input : inputs) vorpa::fuzz::run_input(input);
    std::mt19937 rng(20240611);
    for (long i = 0; i < iterations; ++i) vorpa::fuzz::run_input(mutate(inputs[rng() % inputs.size()], rng));
    std::printf("%s fuzz replay: %zu seeds, %zu corpus files, %ld mutations, no failure\n", kFuzzTarget.name,
                seed_count, replayed, iterations);
    return 0;
}
