// libFuzzer entry points (clang build with -fsanitize=fuzzer,address,undefined).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using vorpa::fuzz::kFuzzTarget;
    if (kFuzzTarget.init) kFuzzTarget.init();
    // The run script asks for the seeds to be written into the corpus directory.
    if (const char* dir = std::getenv("VORPA_FUZZ_SEEDS")) {
        int i = 0;
        for (const std::string& seed : kFuzzTarget.seeds()) {
            std::ofstream out(std::filesystem::path(dir) / ("seed-" + std::to_string(i++)), std::ios::binary);
            out << seed;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorpa::fuzz::kFuzzTarget.run(data, size);
    return 0;
}
