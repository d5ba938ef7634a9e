// The version-resource reader: arbitrary bytes as a whole file (PE or ELF container) and as a bare
// version block, with the queries the installed-version rule makes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "platform/version_resource.h"
#include "support/version_block.h"

namespace vorpa::fuzz {
namespace {

// Searches the input for a version block as if it were a container, queries the block found, and
// then queries the raw input as if it were a block itself. The root value and the translation
// table must lie within the block they came from, which is tested by pointer; an empty value at
// the very end still counts as inside. The string queries have their results dropped, as they are
// made to exercise the reads behind them.
bool inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void query_block(std::string_view block) {
    using namespace vorpa::platform;
    if (auto root = query_version_value(block, "\\", 1); root && !inside(*root, block))
        broken("root value outside the block");
    if (auto table = query_version_value(block, "\\VarFileInfo\\Translation", 1)) {
        if (!inside(*table, block)) broken("translation table outside the block");
        // An incomplete entry at the end is left out: a table of 10 bytes gives two entries.
        for (std::size_t at = 0; at + 4 <= table->size(); at += 4) {
            std::string prefix = "\\StringFileInfo\\";
            static const char hex[] = "0123456789abcdef";
            // Each entry is two little-endian 16-bit words, and the key wants each word with its
            // high byte first. The bytes 09 04 b0 04, taken in the order 1, 0, 3, 2, give
            // "040904b0".
            for (std::size_t i : {1, 0, 3, 2}) {
                // Without the unsigned cast, a byte such as 0xb0 could be negative as a char and
                // index before the start of hex.
                auto byte = static_cast<unsigned char>((*table)[at + i]);
                prefix += hex[byte >> 4];
                prefix += hex[byte & 15];
            }
            (void)query_version_string(block, prefix + "\\ProductName");
        }
    }
    // Asked whether or not there is a translation table; the last prefix matches the seed that is
    // built without one.
    for (const char* prefix : {"\\StringFileInfo\\040904b0", "\\StringFileInfo\\040904e4", "\\StringFileInfo\\04090000"}) {
        (void)query_version_string(block, std::string(prefix) + "\\ProductName");
        (void)query_version_string(block, std::string(prefix) + "\\ProductVersion");
    }
}

void run(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto block = platform::find_version_block(bytes)) {
        if (block->size() > platform::kMaxVersionBlockBytes) broken("version block larger than the limit");
        query_block(*block);
    }
    // Also done when a block was found, so that bare blocks among the seeds are queried from their
    // first byte.
    query_block(bytes);
}

std::vector<std::string> seeds() {
    using namespace vorpa::test;
    const std::string product = product_version_block("柏舟AI", "1.4.2.0");
    VersionInfoLayout layout;
    // The first and third entries lead to the tables 040904b0 and 080403a8 below. The second gives
    // 040904e4, which has no table, so that its lookup misses.
    layout.translations = {0x04b00409, 0x04e40409, 0x03a80804};
    layout.tables = {{"040904b0", {{"ProductName", "Vorpa"}, {"ProductVersion", "2.0.0.1"}}},
                     {"080403a8", {{"ProductName", "柏舟AI"}, {"FileDescription", ""}}}};
    VersionInfoLayout bare;
    bare.with_translation = false;
    bare.tables = {{"04090000", {{"ProductVersion", "1"}}}};
    const std::string several = build_version_block(layout);
    return {product, several, build_version_block(bare),
            elf_with_version_section(product), pe_with_version_resource(product), pe_with_version_resource(several)};
}

}  // namespace

// "\x7f" and "ELF" are separate literals because E is a hex digit and would be taken into the
// escape. The wide names need their explicit lengths, as every second byte is zero.
const FuzzTarget kFuzzTarget{
    .name = "version resource",
    .init = nullptr,
    .run = run,
    .seeds = seeds,
    .tokens = {"MZ", std::string_view("PE\0\0", 4), "\x7f" "ELF", ".vorpa_version", "\xbd\x04\xef\xfe",
               std::string_view("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0", 30),
               std::string_view("S\0t\0r\0i\0n\0g\0F\0i\0l\0e\0I\0n\0f\0o\0", 28),
               std::string_view("V\0a\0r\0F\0i\0l\0e\0I\0n\0f\0o\0", 22),
               std::string_view("T\0r\0a\0n\0s\0l\0a\0t\0i\0o\0n\0", 22)},
};

}  // namespace vorpa::fuzz
