#pragma once
// The parts of a PE file that its Authenticode signature covers and carries.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vorpa::win_trust {

struct ByteRange {
    std::size_t offset = 0;
    std::size_t size = 0;
};

struct PeSignatureLayout {
    // The image hash covers these ranges in order: the whole file except the header checksum,
    // the certificate-table directory entry and the certificate table itself.
    std::vector<ByteRange> hashed;
    // The bCertificate bytes of the first WIN_CERTIFICATE of type PKCS#7 SignedData.
    std::string_view pkcs7;
};

enum class PeLayoutError {
    NotPe,        // not a PE image, or its headers do not fit the file
    NoSignature,  // no certificate table, or none usable
};

// Parses the headers with every offset checked against the file. The certificate table must be
// the last thing in the file: bytes after it would lie outside both the hash and the signature.
Result<PeSignatureLayout, PeLayoutError> parse_pe_signature_layout(std::string_view image);

}  // namespace vorpa::win_trust
