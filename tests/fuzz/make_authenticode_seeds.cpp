// Writes the seeds of the Authenticode fuzz target: tiny test images signed with each digest the
// check accepts, by a leaf of a fresh test root, and that root as the target's only trust anchor.
// Usage: make_authenticode_seeds <tests/fuzz/seeds>   (the root and the leaf are valid ten years)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/code_signing.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out / "authenticode");
    vorpa::test::TempDir work;
    vorpa::test::TestCodeSigningCa ca(work.path(), "Vorpa Fuzz Seed Root");
    vorpa::test::LeafOptions leaf;
    leaf.valid_to_days = 3650;
    const auto identity = ca.issue_leaf(leaf);
    const std::string image = vorpa::test::build_test_pe("seed");
    for (const char* digest : {"sha256", "sha1"}) {
        std::ofstream file(out / "authenticode" / (std::string("signed-") + digest + ".exe"), std::ios::binary);
        file << vorpa::test::sign_pe(image, identity, work.path(), digest);
    }
    fs::copy_file(ca.ca_file(), out / "authenticode_root.pem", fs::copy_options::overwrite_existing);
    return 0;
}
