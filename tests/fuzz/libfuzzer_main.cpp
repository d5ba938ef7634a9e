// libFuzzer entry points (clang build with -fsanitize=fuzzer,address,undefined).
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fuzz/zip_fuzz_target.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vorpa::fuzz::init_zip_fuzz();
    // The run script asks for the seed archives to be written into the corpus directory.
    if (const char* dir = std::getenv("VORPA_FUZZ_SEEDS")) {
        int i = 0;
        for (const std::string& seed : vorpa::fuzz::zip_fuzz_seeds()) {
            std::ofstream out(std::filesystem::path(dir) / ("seed-" + std::to_string(i++) + ".zip"), std::ios::binary);
            out << seed;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vorpa::fuzz::run_zip_fuzz(data, size);
    return 0;
}
