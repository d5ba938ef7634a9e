#pragma once
// The fuzz target over the ZIP reader and package staging, shared by the libFuzzer build
// (clang, AddressSanitizer) and the corpus-replay driver of the ordinary test build.
//
// Each input is written to a file and
//  1. read with ZipArchive: every entry opened and streamed to its end through a small buffer;
//  2. staged with stage_package into a fresh transaction on an empty install root, which must
//     stay empty (but for the lock file) whatever the archive holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vorpa::fuzz {

// Sets up the work directory (and points TMPDIR into it). Call once.
void init_zip_fuzz();
// Runs one input; aborts on a broken invariant.
void run_zip_fuzz(const std::uint8_t* data, std::size_t size);
// Well-formed and hostile archives to start from.
std::vector<std::string> zip_fuzz_seeds();

}  // namespace vorpa::fuzz
