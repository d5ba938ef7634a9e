/*
 * Turns a text into its hexadecimal digest in one call and spells raw bytes as hexadecimal digits.
 */
#include "core/sha256.h"

// What every SHA-256 adapter shares.
namespace vorpa {

std::string sha256_hex(std::string_view data) {
    Sha256 digest;
    digest.update(data);
    return digest.finish_hex();
}

std::string to_hex_lower(const unsigned char* data, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (std::size_t i = 0; i < size; ++i) {
        // The high half comes first: 0xA7 becomes 'a', then '7'.
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0xF];
    }
    return out;
}

}  // namespace vorpa
