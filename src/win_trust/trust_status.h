#pragma once
// The trust statuses of a signature check, by the values WinVerifyTrust gives them, so that the
// log reads the same on every platform.
#include <cstdint>

namespace vorpa::win_trust {

inline constexpr std::uint32_t TRUST_STATUS_OK = 0;
inline constexpr std::uint32_t TRUST_E_SYSTEM_ERROR = 0x80096001;
inline constexpr std::uint32_t TRUST_E_NO_SIGNER_CERT = 0x80096002;
inline constexpr std::uint32_t TRUST_E_CERT_SIGNATURE = 0x80096004;
inline constexpr std::uint32_t TRUST_E_BAD_DIGEST = 0x80096010;
inline constexpr std::uint32_t TRUST_E_BASIC_CONSTRAINTS = 0x80096019;
inline constexpr std::uint32_t TRUST_E_SUBJECT_FORM_UNKNOWN = 0x800B0003;
inline constexpr std::uint32_t TRUST_E_NOSIGNATURE = 0x800B0100;
inline constexpr std::uint32_t CERT_E_EXPIRED = 0x800B0101;
inline constexpr std::uint32_t CERT_E_UNTRUSTEDROOT = 0x800B0109;
inline constexpr std::uint32_t CERT_E_CHAINING = 0x800B010A;
inline constexpr std::uint32_t CERT_E_REVOKED = 0x800B010C;
inline constexpr std::uint32_t CERT_E_WRONG_USAGE = 0x800B0110;
inline constexpr std::uint32_t CRYPT_E_FILE_ERROR = 0x80092003;
inline constexpr std::uint32_t NTE_BAD_ALGID = 0x80090008;

}  // namespace vorpa::win_trust
