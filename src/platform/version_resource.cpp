/*
 * Finds the version block inside an executable and reads values out of it, using only byte offsets
 * and no system version call. find_block tries the PE resource tree and then an ELF section, both
 * through Source, so bytes in memory and an open file share one parser. The block is a tree of
 * nested nodes: find_node descends it by name, and the two query functions return a node's value
 * as raw bytes or as text. File contents are treated as unproven, so offsets and sizes are checked
 * against their container before use.
 */
#include "platform/version_resource.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "core/little_endian.h"
#include "core/pe_headers.h"
#include "core/unicode_case.h"
#include "core/utf16.h"

namespace vorpa::platform {
namespace {

// ---- reading the file ----

// Resource sections beyond this size are not read (icons and manifests stay far below it).
constexpr std::uint32_t kMaxResourceSectionBytes = 64u * 1024 * 1024;

// Random access to the file's bytes; a read that passes the end fails, and an I/O error is
// remembered so that the caller can tell "no resource" from "could not read".
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly n bytes at offset, or false.
    virtual bool read_at(std::uint64_t offset, std::size_t n, std::string& out) = 0;
};

// Borrows the bytes, which must outlive the source. Its reads fail only for a range outside the
// buffer, so there is no error to remember.
class MemorySource final : public Source {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read_at(std::uint64_t offset, std::size_t n, std::string& out) override {
        // Comparing n with what remains, instead of adding it to offset, keeps a huge offset from
        // wrapping around and passing.
        if (offset > bytes_.size() || n > bytes_.size() - offset) return false;
        out.assign(bytes_.substr(static_cast<std::size_t>(offset), n));
        return true;
    }

private:
    std::string_view bytes_;
};

// The first I/O error sticks: later reads fail at once, the parsers run out with no block, and
// read_file_version_block then finds the error here. The File is borrowed and its position is
// moved by each read.
class FileSource final : public Source {
public:
    FileSource(File& file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, std::size_t n, std::string& out) override {
        if (error_ || offset > size_ || n > size_ - offset) return false;
        out.assign(n, '\0');
        if (auto sought = file_.seek(offset); !sought) {
            error_ = sought.error();
            return false;
        }
        std::size_t done = 0;
        // One read may deliver fewer bytes than asked, so it is repeated until n bytes have
        // arrived.
        while (done < n) {
            auto got = file_.read(out.data() + done, n - done);
            if (!got) {
                error_ = got.error();
                return false;
            }
            // This leaves error_ unset, so the outcome is "no block", not an I/O failure.
            if (*got == 0) return false;  // the file shrank under us
            done += *got;
        }
        return true;
    }
    const std::optional<OsError>& error() const { return error_; }

private:
    File& file_;
    std::uint64_t size_;
    std::optional<OsError> error_;
};

std::uint64_t read_uint(std::string_view b, std::size_t at, std::size_t width, bool big_endian) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) {
        // The most significant byte is taken first in either order. Bytes 34 12 read as little
        // endian visit index 1, then 0, and give 0x1234.
        std::size_t index = big_endian ? at + i : at + width - 1 - i;
        v = (v << 8) | static_cast<unsigned char>(b[index]);
    }
    return v;
}

// PE: the RT_VERSION resource with id 1, first language.
std::optional<std::string> pe_version_block(Source& src) {
    constexpr std::uint32_t kRtVersion = 16, kVsVersionInfo = 1, kResourceDirectoryIndex = 2;
    auto headers = read_pe_headers([&src](std::uint64_t offset, std::size_t n, std::string& out) { return src.read_at(offset, n, out); });
    if (!headers) return std::nullopt;
    const std::uint16_t sections = headers->section_count;
    // The cap also bounds the table read below to 96 * 40 = 3840 bytes.
    if (sections == 0 || sections > 96) return std::nullopt;
    auto resources = headers->directory(kResourceDirectoryIndex);
    if (!resources) return std::nullopt;
    std::uint32_t rsrc_rva = resources->address;
    std::uint32_t rsrc_size = resources->size;
    // A resource directory header alone takes 16 bytes, so anything smaller cannot hold the root.
    if (rsrc_rva == 0 || rsrc_size < 16 || rsrc_size > kMaxResourceSectionBytes) return std::nullopt;

    struct Section {
        std::uint32_t va, virtual_size, raw_size, raw_offset;
    };
    std::string table;
    // The section table follows the optional header directly, 40 bytes for each section.
    if (!src.read_at(headers->optional_end, std::size_t(sections) * 40, table)) return std::nullopt;
    std::vector<Section> list;
    for (std::size_t i = 0; i < sections; ++i)
        list.push_back({le32(table, i * 40 + 12), le32(table, i * 40 + 8), le32(table, i * 40 + 16), le32(table, i * 40 + 20)});
    // The file offset of [rva, rva + size) when it lies in one section's raw data.
    auto file_offset = [&list](std::uint32_t rva, std::uint32_t size) -> std::optional<std::uint64_t> {
        for (const Section& s : list) {
            if (rva < s.va) continue;
            // The difference is widened to 64 bits so that adding size cannot wrap. With va
            // 0x3000, raw_offset 0x1800 and raw_size 0x400, the range at rva 0x3010 of size 0x20
            // lies 0x10 into the section, so the file offset is 0x1810.
            std::uint64_t into = rva - s.va;
            if (into + size <= s.raw_size) return std::uint64_t(s.raw_offset) + into;
        }
        return std::nullopt;
    };
    auto base = file_offset(rsrc_rva, rsrc_size);
    if (!base) return std::nullopt;
    std::string rsrc;
    if (!src.read_at(*base, rsrc_size, rsrc)) return std::nullopt;

    // One directory level: the entry with the wanted id (or the first entry), and whether it
    // leads to a subdirectory, as an offset into the resource section.
    struct Entry {
        std::uint32_t offset;
        bool directory;
    };
    auto find_entry = [&rsrc](std::uint32_t dir, std::optional<std::uint32_t> id) -> std::optional<Entry> {
        if (dir > rsrc.size() || rsrc.size() - dir < 16) return std::nullopt;
        // The two counts are the entries named by a string and those named by a number; they stand
        // in one array of 8-byte entries after the 16-byte header.
        std::size_t count = std::size_t(le16(rsrc, dir + 12)) + le16(rsrc, dir + 14);
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = dir + 16 + i * 8;
            if (at + 8 > rsrc.size()) return std::nullopt;
            std::uint32_t name = le32(rsrc, at), target = le32(rsrc, at + 4);
            // The high bit marks an entry named by a string, which can never equal a numeric id.
            // Without an id the first entry is taken, whatever its name.
            if (id && (name & 0x80000000u || name != *id)) continue;
            // The high bit of the target says it is a subdirectory and the rest is the offset:
            // 0x80000018 means a directory at 0x18.
            return Entry{target & 0x7FFFFFFFu, (target & 0x80000000u) != 0};
        }
        return std::nullopt;
    };
    // The tree is read at exactly three levels, type, name and language, with no recursion, so
    // offsets that point back at an earlier directory cannot cause an endless walk.
    auto type = find_entry(0, kRtVersion);
    if (!type || !type->directory) return std::nullopt;
    auto name = find_entry(type->offset, kVsVersionInfo);
    if (!name || !name->directory) return std::nullopt;
    auto language = find_entry(name->offset, std::nullopt);
    // The language level must lead to a data entry, not to a further directory.
    if (!language || language->directory) return std::nullopt;
    if (language->offset > rsrc.size() || rsrc.size() - language->offset < 16) return std::nullopt;
    std::uint32_t data_rva = le32(rsrc, language->offset);
    std::uint32_t data_size = le32(rsrc, language->offset + 4);
    if (data_size == 0 || data_size > kMaxVersionBlockBytes) return std::nullopt;
    // Directory offsets count from the start of the resource section, but the data entry holds an
    // image address, so it goes through the section list again.
    auto data_at = file_offset(data_rva, data_size);
    std::string block;
    if (!data_at || !src.read_at(*data_at, data_size, block)) return std::nullopt;
    return block;
}

// ELF: the contents of the section ".vorpa_version".
std::optional<std::string> elf_version_block(Source& src) {
    constexpr std::string_view kSection = ".vorpa_version";
    constexpr std::uint32_t kNoBits = 8;
    std::string ident;
    // A 32-bit ELF header has 52 bytes and a 64-bit one 64. The second try admits a 32-bit file
    // shorter than 64 bytes; the size check further down refuses a 64-bit one that short.
    if (!src.read_at(0, 64, ident) && !src.read_at(0, 52, ident)) return std::nullopt;
    if (ident.compare(0, 4, "\x7f" "ELF") != 0) return std::nullopt;
    bool wide = ident[4] == 2;
    if (ident[4] != 1 && ident[4] != 2) return std::nullopt;
    // Byte 4 gives the class, 1 for 32-bit and 2 for 64-bit, and byte 5 the byte order, 1 for
    // little and 2 for big endian.
    if (ident[5] != 1 && ident[5] != 2) return std::nullopt;
    bool big = ident[5] == 2;
    if (ident.size() < (wide ? 64u : 52u)) return std::nullopt;
    std::uint64_t shoff = wide ? read_uint(ident, 0x28, 8, big) : read_uint(ident, 0x20, 4, big);
    std::size_t entsize = read_uint(ident, wide ? 0x3A : 0x2E, 2, big);
    std::size_t count = read_uint(ident, wide ? 0x3C : 0x30, 2, big);
    std::size_t names_index = read_uint(ident, wide ? 0x3E : 0x32, 2, big);
    // The minimum entry size keeps each field read within its own entry, and the maximum, with a
    // 16-bit count, holds the table below 16 MiB. names_index must be below count because header()
    // does not check its argument.
    if (shoff == 0 || count == 0 || names_index >= count || entsize < (wide ? 64u : 40u) || entsize > 256) return std::nullopt;
    std::string headers;
    if (!src.read_at(shoff, count * entsize, headers)) return std::nullopt;
    struct Header {
        std::uint32_t name, type;
        std::uint64_t offset, size;
    };
    auto header = [&](std::size_t i) {
        std::size_t at = i * entsize;
        Header h;
        h.name = static_cast<std::uint32_t>(read_uint(headers, at, 4, big));
        h.type = static_cast<std::uint32_t>(read_uint(headers, at + 4, 4, big));
        h.offset = wide ? read_uint(headers, at + 0x18, 8, big) : read_uint(headers, at + 0x10, 4, big);
        h.size = wide ? read_uint(headers, at + 0x20, 8, big) : read_uint(headers, at + 0x14, 4, big);
        return h;
    };
    Header names = header(names_index);
    // A section of this type occupies no bytes in the file, so its offset leads to no contents.
    if (names.type == kNoBits || names.size > kMaxVersionBlockBytes) return std::nullopt;
    std::string strtab;
    if (!src.read_at(names.offset, static_cast<std::size_t>(names.size), strtab)) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
        Header h = header(i);
        // A bad name offset rules out this section only; the search goes on.
        if (h.name >= strtab.size()) continue;
        std::size_t end = strtab.find('\0', h.name);
        if (end == std::string::npos || std::string_view(strtab).substr(h.name, end - h.name) != kSection) continue;
        // The first section with the wanted name decides: if it is unusable, no later one is
        // tried.
        if (h.type == kNoBits || h.size == 0 || h.size > kMaxVersionBlockBytes) return std::nullopt;
        std::string block;
        if (!src.read_at(h.offset, static_cast<std::size_t>(h.size), block)) return std::nullopt;
        return block;
    }
    return std::nullopt;
}

std::optional<std::string> find_block(Source& src) {
    if (auto block = pe_version_block(src)) return block;
    return elf_version_block(src);
}

// ---- walking the block ----

// One block of the tree: [start, end) in the buffer, its value's offset and length field.
struct Node {
    std::size_t start = 0, end = 0;
    std::u16string key;
    std::size_t value_offset = 0;
    std::uint16_t value_length = 0;
    std::uint16_t type = 0;
    std::size_t children = 0;  // offset of the first child
};

// Rounds up to a multiple of four counted from base, not from the buffer's start: base 10 and at
// 17 give 18.
std::size_t align4(std::size_t base, std::size_t at) { return base + ((at - base + 3) & ~std::size_t(3)); }

// Parses the header of the block at start, which must lie within [start, limit).
std::optional<Node> parse_node(std::string_view b, std::size_t start, std::size_t limit) {
    if (start > limit || limit - start < 6) return std::nullopt;
    Node n;
    n.start = start;
    std::uint16_t length = le16(b, start);
    // The lower bound makes each node cover at least its own header, so a walk over siblings moves
    // forward; the upper bound keeps it inside its parent.
    if (length < 6 || length > limit - start) return std::nullopt;
    n.end = start + length;
    n.value_length = le16(b, start + 2);
    n.type = le16(b, start + 4);
    std::size_t at = start + 6;
    for (;;) {
        if (at + 2 > n.end) return std::nullopt;  // the key runs past its block
        char16_t unit = le16(b, at);
        at += 2;
        if (unit == 0) break;
        n.key.push_back(unit);
    }
    // The key "VS_VERSION_INFO" takes 32 bytes with its terminator, so after the 6-byte header it
    // ends at 38 and the value starts at 40.
    n.value_offset = align4(start, at);
    // Text values count UTF-16 units, binary ones bytes (as the system lays them out).
    std::size_t value_bytes = std::size_t(n.value_length) * (n.type ? 2 : 1);
    // This may lie at or past the node's end, which simply means no children. The value's range is
    // not checked here; query_version_value does that.
    n.children = align4(start, n.value_offset + value_bytes);
    return n;
}

// The result serves only for comparing names, so a lossy conversion does no harm.
std::string key_text(std::u16string_view key) { return unicode_lower(utf16_to_utf8_lossy(key)); }

// The node at the sub-block path, descending one level per name.
std::optional<Node> find_node(std::string_view b, std::string_view path) {
    // The root's own key is not compared, and an empty path returns the root.
    auto node = parse_node(b, 0, b.size());
    if (!node) return std::nullopt;
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t cut = path.find('\\', pos);
        std::string_view name = path.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos);
        pos = cut == std::string_view::npos ? path.size() : cut + 1;
        // The leading backslash of "\VarFileInfo\Translation" yields an empty name, which is
        // skipped.
        if (name.empty()) continue;
        std::string wanted = unicode_lower(name);
        std::optional<Node> found;
        // Every step moves forward by at least 8 bytes, so the walk ends.
        for (std::size_t at = node->children; at < node->end;) {
            auto child = parse_node(b, at, node->end);
            // After a malformed child the start of the next is unknown, so its later siblings are
            // not searched.
            if (!child) break;
            if (key_text(child->key) == wanted) {
                found = std::move(child);
                break;
            }
            // Padding between siblings is measured from the parent's start.
            at = align4(node->start, child->end);
        }
        if (!found) return std::nullopt;
        node = std::move(found);
    }
    return node;
}

}  // namespace

std::optional<std::string> find_version_block(std::string_view file_bytes) {
    MemorySource src(file_bytes);
    return find_block(src);
}

OsResult<std::optional<std::string>> read_file_version_block(const std::filesystem::path& path) {
    // The wide sharing lets the open succeed while other handles read, write or delete the file.
    auto file = File::open(path, {.access = kAccessRead, .share = kShareRead | kShareWrite | kShareDelete, .follow_links = true});
    if (!file) return std::optional<std::string>();  // like a size query that finds nothing
    auto info = file->info();
    if (!info) return fail(info.error());
    if (info->directory) return std::optional<std::string>();
    FileSource src(*file, info->size);
    auto block = find_block(src);
    // This must come before returning the block, or a failed read would look like a file without
    // version data.
    if (src.error()) return fail(*src.error());
    return block;
}

// The view returned points into block and lives no longer than it. element_size is the unit of the
// stored length: 1 for binary values, 2 for UTF-16 text.
std::optional<std::string_view> query_version_value(std::string_view block, std::string_view sub_block,
                                                    std::size_t element_size) {
    auto node = find_node(block, sub_block);
    if (!node) return std::nullopt;
    std::size_t offset = node->value_offset;
    if (offset > block.size()) return std::nullopt;
    std::size_t length = node->value_length;
    // Dividing instead of multiplying keeps the size and the end offset from wrapping before they
    // are compared with the block.
    if (element_size != 0 && length > (std::numeric_limits<std::size_t>::max() - offset) / element_size) return std::nullopt;
    std::size_t bytes = length * element_size;
    if (offset + bytes > block.size()) return std::nullopt;
    return block.substr(offset, bytes);
}

std::optional<std::string> query_version_string(std::string_view block, std::string_view sub_block) {
    auto value = query_version_value(block, sub_block, 2);
    if (!value) return std::nullopt;
    std::u16string units = utf16le_units(*value);
    // The stored length can include the terminator: "1.4.2" stored as six units is cut to five
    // here.
    if (auto nul = units.find(u'\0'); nul != std::u16string::npos) units.resize(nul);
    return utf16_to_utf8_strict(units);
}

}  // namespace vorpa::platform
