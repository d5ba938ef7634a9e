#pragma once
// Builds real version resources for tests: a VS_VERSIONINFO block (UTF-16, a fixed file info,
// StringFileInfo with string tables, VarFileInfo with the translation table), and programs that
// carry it: a minimal PE file with an RT_VERSION resource and a minimal ELF file with the
// section ".vorpa_version".
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorpa::test {

struct VersionStringTable {
    std::string key;  // eight hexadecimal digits: language then code page, e.g. "040904b0"
    std::vector<std::pair<std::string, std::string>> strings;
};

struct VersionInfoLayout {
    // Each entry: language in the low 16 bits, code page in the high 16 bits. Empty with
    // with_translation false leaves VarFileInfo out.
    std::vector<std::uint32_t> translations;
    bool with_translation = true;
    std::vector<VersionStringTable> tables;
};

std::string build_version_block(const VersionInfoLayout& layout);
// The usual block of the product: one 040904b0 table with ProductName and ProductVersion.
std::string product_version_block(const std::string& product_name, const std::string& product_version);

std::string elf_with_version_section(const std::string& block);
std::string pe_with_version_resource(const std::string& block);

}  // namespace vorpa::test
