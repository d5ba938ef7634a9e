/*
 * Builds a version block as a byte string from the innermost node outwards, and wraps such a block
 * in a small ELF or PE image. Each parent copies its finished children, so strings come before
 * tables and tables before the root. The image builders copy the block unchanged and write the
 * headers around it at offsets that depend on each other.
 */
#include "support/version_block.h"

#include "core/little_endian.h"
#include "core/utf16.h"

namespace vorpa::test {
namespace {

void put16(std::string& out, std::size_t at, std::uint32_t v) { put_le(out, at, v, 2); }
void put32(std::string& out, std::size_t at, std::uint32_t v) { put_le(out, at, v, 4); }
void put64(std::string& out, std::size_t at, std::uint64_t v) { put_le(out, at, v, 8); }
void pad4(std::string& out) {
    while (out.size() % 4) out.push_back('\0');
}

// One node: header, key, value and children, each aligned as the format wants.
std::string node(const std::string& key, std::uint16_t type, const std::string& value, std::uint16_t value_length,
                 const std::vector<std::string>& children) {
    // The header stays zero until the end, since the length is known only when all children are
    // in. Padding counts from the node's start: the key "ProductName" ends at 6 + 22 + 2 = 30, so
    // its value begins at 32.
    std::string out(6, '\0');
    out += utf8_to_utf16le(key);
    out.append(2, '\0');
    pad4(out);
    out += value;
    for (const auto& child : children) {
        // Padding goes before a child and not after the last one, so the node's recorded length
        // ends with its content.
        pad4(out);
        out += child;
    }
    put16(out, 0, static_cast<std::uint32_t>(out.size()));
    put16(out, 2, value_length);
    put16(out, 4, type);
    return out;
}

std::string string_node(const std::string& key, const std::string& text) {
    std::string value = utf8_to_utf16le(text);
    value.append(2, '\0');
    return node(key, 1, value, static_cast<std::uint16_t>(value.size() / 2), {});
}

}  // namespace

std::string build_version_block(const VersionInfoLayout& layout) {
    // The numeric file and product versions stay zero; the version is found in the string tables
    // alone.
    std::string fixed(52, '\0');
    put32(fixed, 0, 0xFEEF04BD);
    put32(fixed, 4, 0x00010000);
    std::vector<std::string> children;
    std::vector<std::string> tables;
    for (const auto& table : layout.tables) {
        std::vector<std::string> strings;
        for (const auto& [name, text] : table.strings) strings.push_back(string_node(name, text));
        tables.push_back(node(table.key, 1, "", 0, strings));
    }
    children.push_back(node("StringFileInfo", 1, "", 0, tables));
    // The flag alone decides: an empty list with the flag set still writes a Translation node, of
    // length 0. Its length is in bytes, unlike a string's.
    if (layout.with_translation) {
        std::string list(layout.translations.size() * 4, '\0');
        for (std::size_t i = 0; i < layout.translations.size(); ++i) put32(list, i * 4, layout.translations[i]);
        children.push_back(node("VarFileInfo", 1, "", 0, {node("Translation", 0, list, static_cast<std::uint16_t>(list.size()), {})}));
    }
    return node("VS_VERSION_INFO", 0, fixed, 52, children);
}

std::string product_version_block(const std::string& product_name, const std::string& product_version) {
    VersionInfoLayout layout;
    // This is language 0x0409 with code page 0x04B0, the pair that the table's key names; a reader
    // going from translation to table needs them to agree.
    layout.translations = {0x04B00409};
    layout.tables = {{"040904b0", {{"CompanyName", "baizhou"}, {"ProductName", product_name}, {"ProductVersion", product_version}}}};
    return build_version_block(layout);
}

std::string elf_with_version_section(const std::string& block) {
    // The explicit length keeps the embedded zero bytes. The names start at 1 and 16, the offsets
    // given to header below.
    const std::string names("\0.vorpa_version\0.shstrtab\0", 26);
    std::string out(64, '\0');
    out[0] = 0x7f, out[1] = 'E', out[2] = 'L', out[3] = 'F';
    out[4] = 2, out[5] = 1, out[6] = 1;  // 64-bit, little-endian, version 1
    put16(out, 0x10, 2);                 // executable
    put16(out, 0x12, 0x3E);              // x86-64
    put32(out, 0x14, 1);
    const std::size_t block_at = out.size();
    out += block;
    const std::size_t names_at = out.size();
    out += names;
    while (out.size() % 8) out.push_back('\0');
    const std::size_t headers_at = out.size();
    out.append(3 * 64, '\0');
    put64(out, 0x28, headers_at);
    put16(out, 0x34, 64);
    put16(out, 0x3A, 64);
    put16(out, 0x3C, 3);
    put16(out, 0x3E, 2);
    auto header = [&](int i, std::uint32_t name, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
        std::size_t at = headers_at + i * 64;
        put32(out, at, name);
        put32(out, at + 4, type);
        put64(out, at + 0x18, offset);
        put64(out, at + 0x20, size);
        put64(out, at + 0x30, 1);
    };
    header(1, 1, 1, block_at, block.size());
    header(2, 16, 3, names_at, names.size());
    return out;
}

std::string pe_with_version_resource(const std::string& block) {
    // Three directories of 0x18 bytes (a 16-byte header and one entry) end at 0x48; the 16-byte
    // data entry ends at 0x58, where the block starts. The high bit in an entry's offset marks a
    // further directory.
    std::string rsrc(0x58, '\0');
    // Type directory: RT_VERSION (16) -> name directory: id 1 -> language 0x409 -> data entry.
    put16(rsrc, 0x0E, 1);
    put32(rsrc, 0x10, 16);
    put32(rsrc, 0x14, 0x80000000u | 0x18);
    put16(rsrc, 0x18 + 0x0E, 1);
    put32(rsrc, 0x28, 1);
    put32(rsrc, 0x2C, 0x80000000u | 0x30);
    put16(rsrc, 0x30 + 0x0E, 1);
    put32(rsrc, 0x40, 0x409);
    put32(rsrc, 0x44, 0x48);
    // Directory offsets count from the section's start, but this is an image address, so the
    // section's 0x1000 is added.
    put32(rsrc, 0x48, 0x1000 + 0x58);
    put32(rsrc, 0x4C, static_cast<std::uint32_t>(block.size()));
    rsrc += block;
    while (rsrc.size() % 0x200) rsrc.push_back('\0');

    std::string out(0x200, '\0');
    out[0] = 'M', out[1] = 'Z';
    put32(out, 0x3C, 0x40);
    out[0x40] = 'P', out[0x41] = 'E';
    const std::size_t coff = 0x44;
    put16(out, coff, 0x8664);
    put16(out, coff + 2, 1);
    put16(out, coff + 16, 240);
    put16(out, coff + 18, 0x22);
    const std::size_t opt = coff + 20;
    put16(out, opt, 0x20B);
    put32(out, opt + 108, 16);
    // Each data directory takes 8 bytes from 112 on, so + 16 reaches the third, the resource
    // table.
    put32(out, opt + 112 + 16, 0x1000);
    put32(out, opt + 112 + 20, static_cast<std::uint32_t>(rsrc.size()));
    const std::size_t section = opt + 240;
    out.replace(section, 5, ".rsrc");
    put32(out, section + 8, static_cast<std::uint32_t>(rsrc.size()));
    put32(out, section + 12, 0x1000);
    put32(out, section + 16, static_cast<std::uint32_t>(rsrc.size()));
    put32(out, section + 20, 0x200);
    put32(out, section + 36, 0x40000040);
    return out + rsrc;
}

}  // namespace vorpa::test
