#pragma once
// Gives a copy of a test program the product's version resource, as a release of the product
// carries it: the section ".vorpa_version" of the ELF program here (objcopy), the RT_VERSION
// resource with id 1 of the PE program on Windows (UpdateResourceW, replacing the one it had).
#include <filesystem>
#include <string>

namespace vorpa::test {

// block: a VS_VERSIONINFO block (version_block.h). Throws when the program cannot be changed.
void set_program_version_block(const std::filesystem::path& program, const std::string& block);

}  // namespace vorpa::test
