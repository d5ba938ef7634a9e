// Writes the VS_VERSIONINFO block of the demo product into a file, for
// `objcopy --add-section .vorpa_version=<file>` (the Linux stand-in of the RT_VERSION resource).
// Usage: vorpa_demo_version_block <output file> <product version, e.g. 1.0.0.0>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/version_block.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output file> <product version>\n", argv[0]);
        return 2;
    }
    const std::string version = argv[2];
    vorpa::test::VersionInfoLayout layout;
    layout.translations = {0x04B00409u};
    layout.tables = {{"040904b0",
                    {{"CompanyName", "baizhou"},
                     {"FileDescription", "柏舟AI"},
                     {"FileVersion", version},
                     {"InternalName", "vorpa"},
                     {"OriginalFilename", "vorpa.exe"},
                     {"ProductName", "柏舟AI"},
                     {"ProductVersion", version}}}};
    const std::string block = vorpa::test::build_version_block(layout);
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
