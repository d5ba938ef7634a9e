#include "core/sha256.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

namespace vorpa {

namespace {

constexpr ULONG kDigestBytes = 32;

// The algorithm provider is opened once; its hash objects are independent of one another.
BCRYPT_ALG_HANDLE provider() {
    static BCRYPT_ALG_HANDLE handle = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
        return h;
    }();
    return handle;
}

}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // Without a digest nothing can be verified; there is no sound way to go on.
    if (!BCRYPT_SUCCESS(BCryptCreateHash(provider(), &state_->hash, nullptr, 0, nullptr, 0, 0))) std::abort();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // BCryptHashData takes at most 4 GiB - 1 per call.
    while (size > 0) {
        ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        if (!BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0))) std::abort();
        bytes += chunk;
        size -= chunk;
    }
}

std::string Sha256::finish_hex() {
    unsigned char digest[kDigestBytes];
    if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, kDigestBytes, 0))) std::abort();
    return to_hex_lower(digest, kDigestBytes);
}

}  // namespace vorpa
