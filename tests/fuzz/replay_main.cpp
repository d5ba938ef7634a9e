// The fuzz target without libFuzzer: runs the seed archives, every file of the directories
// named on the command line (a saved corpus or crash inputs), and then a fixed number of
// deterministic random mutations of the seeds.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/zip_fuzz_target.h"

namespace {

using namespace std::string_view_literals;

void run(const std::string& input) {
    vorpa::fuzz::run_zip_fuzz(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

std::string mutate(std::string s, std::mt19937& rng) {
    static constexpr std::string_view kMagic[] = {"PK\x03\x04"sv, "PK\x01\x02"sv, "PK\x05\x06"sv, "PK\x06\x06"sv,
                                                  "PK\x06\x07"sv, "\xff\xff\xff\xff"sv, "\x00\x00\x00\x00"sv, "\xff\xff"sv};
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
        std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 6) {
            case 0: if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8))); break;
            case 1: if (!s.empty()) s[at] = static_cast<char>(rng()); break;
            case 2: s.resize(at); break;
            case 3: s.insert(at, 1, static_cast<char>(rng())); break;
            case 4: {
                std::string_view magic = kMagic[rng() % std::size(kMagic)];
                s.replace(at, std::min(magic.size(), s.size() - at), magic);
                break;
            }
            case 5: if (s.size() > 4) s.erase(at, 1 + rng() % 16); break;
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    vorpa::fuzz::init_zip_fuzz();
    long iterations = 2000;
    auto seeds = vorpa::fuzz::zip_fuzz_seeds();
    std::size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--iterations=", 0) == 0) {
            iterations = std::strtol(arg.c_str() + 13, nullptr, 10);
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(arg)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream data;
            data << in.rdbuf();
            run(data.str());
            seeds.push_back(data.str());
            ++replayed;
        }
    }
    for (const std::string& seed : seeds) run(seed);
    std::mt19937 rng(20240611);
    for (long i = 0; i < iterations; ++i) run(mutate(seeds[rng() % seeds.size()], rng));
    std::printf("zip fuzz replay: %zu seeds, %zu corpus files, %ld mutations, no failure\n",
                vorpa::fuzz::zip_fuzz_seeds().size(), replayed, iterations);
    return 0;
}
