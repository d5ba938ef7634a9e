/*
 * Walks a PE image from the DOS header through the PE signature and file header to the optional
 * header, fetching bytes through a reader callback and giving up at the first failed check. The
 * optional header's bytes stay in the result, so directory() decodes entries from that copy
 * without another read.
 */
#include "core/pe_headers.h"

#include "core/little_endian.h"

namespace vorpa {
namespace {

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kSignatureAndFileHeaderSize = 24;

}  // namespace

std::optional<PeDataDirectory> PeHeaders::directory(std::uint32_t index) const {
    if (index >= directory_count) return std::nullopt;
    // An entry is 8 bytes, address then size: with directories_at 96, index 4 starts at 96 + 32 =
    // 128. The stated count can exceed what the header holds, so the bytes are checked too.
    const std::size_t at = directories_at + 8 * std::size_t{index};
    if (at + 8 > optional_header.size()) return std::nullopt;
    return PeDataDirectory{le32(optional_header, at), le32(optional_header, at + 4), optional_offset + at};
}

std::optional<PeHeaders> read_pe_headers(const PeByteReader& read) {
    std::string dos;
    if (!read(0, kDosHeaderSize, dos) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    const std::uint64_t pe = le32(dos, 0x3C);
    std::string head;
    if (!read(pe, kSignatureAndFileHeaderSize, head) || head.compare(0, 4, std::string_view("PE\0\0", 4)) != 0)
        return std::nullopt;
    PeHeaders headers;
    headers.section_count = le16(head, 6);
    const std::uint16_t optional_size = le16(head, 20);
    headers.optional_offset = pe + kSignatureAndFileHeaderSize;
    headers.optional_end = headers.optional_offset + optional_size;
    headers.checksum_offset = headers.optional_offset + 64;
    if (!read(headers.optional_offset, optional_size, headers.optional_header) || optional_size < 2) return std::nullopt;
    std::size_t count_at = 0;
    switch (le16(headers.optional_header, 0)) {
        case kPe32Magic: count_at = 92; break;
        case kPe32PlusMagic: count_at = 108; break;
        default: return std::nullopt;
    }
    headers.directories_at = count_at + 4;
    // The count's 4 bytes end where the directories start, so this check also covers the read
    // below.
    if (optional_size < headers.directories_at) return std::nullopt;
    headers.directory_count = le32(headers.optional_header, count_at);
    return headers;
}

std::optional<PeHeaders> read_pe_headers(std::string_view image) {
    return read_pe_headers([image](std::uint64_t offset, std::size_t n, std::string& out) {
        // Subtracting after the first test cannot wrap, whereas offset + n could.
        if (offset > image.size() || n > image.size() - offset) return false;
        out.assign(image.substr(static_cast<std::size_t>(offset), n));
        return true;
    });
}

}  // namespace vorpa
