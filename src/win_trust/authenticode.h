#pragma once
// Authenticode verification of a PE image on OpenSSL: the image hash, the PKCS#7 SignedData,
// the certificate chain, and the signer's display name.
#include <cstdint>
#include <string>
#include <string_view>

#include "win_trust/trust_anchors.h"

namespace vorpa::win_trust {

struct AuthenticodeVerdict {
    std::uint32_t status = 0;  // 0, or a trust status of trust_status.h
    // The signer certificate's simple display name (set only when status is 0; may be empty).
    std::string signer_name;
};

// Verifies the image's embedded signature at the current time. Every failure is a status; the
// check never passes a file it could not fully read, parse or verify. Online revocation
// checking is not available here.
AuthenticodeVerdict verify_authenticode(std::string_view image, const TrustAnchors& anchors);

}  // namespace vorpa::win_trust
