/*
 * Finds the PKCS#7 signature inside a PE image and the byte ranges its image hash covers. The
 * headers supply the positions of the checksum and the certificate-table entry; that entry leads
 * to the table, whose records are walked until a usable one turns up. The result holds offsets and
 * a view into the caller's image, so the image must outlive it.
 */
#include "win_trust/pe_image.h"

#include "core/little_endian.h"
#include "core/pe_headers.h"

namespace vorpa::win_trust {
namespace {

constexpr std::uint32_t kCertificateDirectoryIndex = 4;
constexpr std::uint16_t kWinCertRevision2 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr std::uint64_t kWinCertificateHeaderSize = 8;

}  // namespace

Result<PeSignatureLayout, PeLayoutError> parse_pe_signature_layout(std::string_view image) {
    const std::uint64_t size = image.size();
    auto headers = read_pe_headers(image);
    if (!headers) return fail(PeLayoutError::NotPe);
    auto certificates = headers->directory(kCertificateDirectoryIndex);
    if (!certificates) return fail(PeLayoutError::NoSignature);
    const std::uint64_t checksum_offset = headers->checksum_offset;
    const std::uint64_t entry_offset = certificates->entry_offset;
    // Unlike other data directories, this one stores a file offset, not a virtual address.
    const std::uint32_t table_offset = certificates->address;
    const std::uint32_t table_size = certificates->size;
    if (table_offset == 0 || table_size == 0) return fail(PeLayoutError::NoSignature);
    // The table lies after the headers and ends the file.
    if (table_offset < headers->optional_end || static_cast<std::uint64_t>(table_offset) + table_size != size)
        return fail(PeLayoutError::NoSignature);

    PeSignatureLayout layout;
    // First WIN_CERTIFICATE of type PKCS#7 SignedData; entries are 8-byte aligned.
    std::uint64_t cursor = table_offset;
    // Rounding can push cursor past size; this test ends the loop before size - cursor could wrap.
    while (cursor + kWinCertificateHeaderSize <= size) {
        auto length_field = le32_at(image, cursor);
        auto revision = le16_at(image, cursor + 4);
        auto type = le16_at(image, cursor + 6);
        if (!length_field || !revision || !type) break;
        const std::uint32_t length = *length_field;
        if (length < kWinCertificateHeaderSize || length > size - cursor) break;
        if (*revision == kWinCertRevision2 && *type == kWinCertTypePkcsSignedData) {
            layout.pkcs7 = image.substr(cursor + kWinCertificateHeaderSize, length - kWinCertificateHeaderSize);
            break;
        }
        // Rounds the length up to a multiple of 8: 0x1235 becomes 0x1238.
        cursor += (static_cast<std::uint64_t>(length) + 7) & ~std::uint64_t{7};
    }
    if (layout.pkcs7.empty()) return fail(PeLayoutError::NoSignature);

    // With the checksum at 216, the entry at 296 and the table at 4096, the ranges are 0-216,
    // 220-296 and 304-4096 (ends exclusive), skipping the 4-byte checksum and the 8-byte entry.
    layout.hashed.push_back({0, static_cast<std::size_t>(checksum_offset)});
    layout.hashed.push_back({static_cast<std::size_t>(checksum_offset + 4),
                             static_cast<std::size_t>(entry_offset - (checksum_offset + 4))});
    layout.hashed.push_back({static_cast<std::size_t>(entry_offset + 8),
                             static_cast<std::size_t>(table_offset - (entry_offset + 8))});
    return layout;
}

}  // namespace vorpa::win_trust
