#include "win_trust/pe_image.h"

namespace vorpa::win_trust {
namespace {

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kCertificateDirectoryIndex = 4;
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr std::uint64_t kWinCertificateHeaderSize = 8;

// Little-endian reads that refuse to pass the end of the image.
bool read16(std::string_view image, std::uint64_t offset, std::uint16_t& out) {
    if (offset > image.size() || image.size() - offset < 2) return false;
    auto b = reinterpret_cast<const unsigned char*>(image.data()) + offset;
    out = static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    return true;
}

bool read32(std::string_view image, std::uint64_t offset, std::uint32_t& out) {
    if (offset > image.size() || image.size() - offset < 4) return false;
    auto b = reinterpret_cast<const unsigned char*>(image.data()) + offset;
    out = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
          (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    return true;
}

}  // namespace

Result<PeSignatureLayout, PeLayoutError> parse_pe_signature_layout(std::string_view image) {
    const std::uint64_t size = image.size();
    if (size < 0x40 || image.substr(0, 2) != "MZ") return fail(PeLayoutError::NotPe);
    std::uint32_t pe_offset = 0;
    if (!read32(image, 0x3C, pe_offset)) return fail(PeLayoutError::NotPe);
    if (static_cast<std::uint64_t>(pe_offset) + 24 > size || image.substr(pe_offset, 4) != std::string_view("PE\0\0", 4))
        return fail(PeLayoutError::NotPe);

    std::uint16_t optional_size = 0;
    if (!read16(image, pe_offset + 4 + 16, optional_size)) return fail(PeLayoutError::NotPe);
    const std::uint64_t optional_offset = static_cast<std::uint64_t>(pe_offset) + 24;
    const std::uint64_t optional_end = optional_offset + optional_size;
    if (optional_end > size) return fail(PeLayoutError::NotPe);

    std::uint16_t magic = 0;
    if (optional_size < 2 || !read16(image, optional_offset, magic)) return fail(PeLayoutError::NotPe);
    std::uint64_t count_offset = 0;
    std::uint64_t directories_offset = 0;
    if (magic == kPe32Magic) {
        count_offset = optional_offset + 92;
        directories_offset = optional_offset + 96;
    } else if (magic == kPe32PlusMagic) {
        count_offset = optional_offset + 108;
        directories_offset = optional_offset + 112;
    } else {
        return fail(PeLayoutError::NotPe);
    }
    const std::uint64_t checksum_offset = optional_offset + 64;
    if (directories_offset > optional_end) return fail(PeLayoutError::NotPe);

    std::uint32_t directory_count = 0;
    if (!read32(image, count_offset, directory_count)) return fail(PeLayoutError::NotPe);
    const std::uint64_t entry_offset = directories_offset + 8ull * kCertificateDirectoryIndex;
    if (directory_count <= kCertificateDirectoryIndex || entry_offset + 8 > optional_end)
        return fail(PeLayoutError::NoSignature);

    std::uint32_t table_offset = 0;
    std::uint32_t table_size = 0;
    if (!read32(image, entry_offset, table_offset) || !read32(image, entry_offset + 4, table_size))
        return fail(PeLayoutError::NotPe);
    if (table_offset == 0 || table_size == 0) return fail(PeLayoutError::NoSignature);
    // The table lies after the headers and ends the file.
    if (table_offset < optional_end || static_cast<std::uint64_t>(table_offset) + table_size != size)
        return fail(PeLayoutError::NoSignature);

    PeSignatureLayout layout;
    // First WIN_CERTIFICATE of type PKCS#7 SignedData; entries are 8-byte aligned.
    std::uint64_t cursor = table_offset;
    while (cursor + kWinCertificateHeaderSize <= size) {
        std::uint32_t length = 0;
        std::uint16_t revision = 0;
        std::uint16_t type = 0;
        if (!read32(image, cursor, length) || !read16(image, cursor + 4, revision) || !read16(image, cursor + 6, type))
            break;
        if (length < kWinCertificateHeaderSize || length > size - cursor) break;
        if (revision == kWinCertRevision2 && type == kWinCertTypePkcsSignedData) {
            layout.pkcs7 = image.substr(cursor + kWinCertificateHeaderSize, length - kWinCertificateHeaderSize);
            break;
        }
        cursor += (static_cast<std::uint64_t>(length) + 7) & ~std::uint64_t{7};
    }
    if (layout.pkcs7.empty()) return fail(PeLayoutError::NoSignature);

    layout.hashed.push_back({0, static_cast<std::size_t>(checksum_offset)});
    layout.hashed.push_back({static_cast<std::size_t>(checksum_offset + 4),
                             static_cast<std::size_t>(entry_offset - (checksum_offset + 4))});
    layout.hashed.push_back({static_cast<std::size_t>(entry_offset + 8),
                             static_cast<std::size_t>(table_offset - (entry_offset + 8))});
    return layout;
}

}  // namespace vorpa::win_trust
