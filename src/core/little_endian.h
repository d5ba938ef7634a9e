#pragma once
// Little-endian integers in bytes, as the ZIP, PE, version-resource and registry formats store
// them. The unchecked reads take a place the caller has already checked; the *_at reads check
// the bounds themselves and give nothing past the end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorpa {

inline std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32); }

inline const unsigned char* byte_pointer(std::string_view bytes, std::size_t at) {
    return reinterpret_cast<const unsigned char*>(bytes.data()) + at;
}
inline std::uint16_t le16(std::string_view bytes, std::size_t at) { return le16(byte_pointer(bytes, at)); }
inline std::uint32_t le32(std::string_view bytes, std::size_t at) { return le32(byte_pointer(bytes, at)); }
inline std::uint64_t le64(std::string_view bytes, std::size_t at) { return le64(byte_pointer(bytes, at)); }

inline std::optional<std::uint16_t> le16_at(std::string_view bytes, std::uint64_t at) {
    if (at > bytes.size() || bytes.size() - at < 2) return std::nullopt;
    return le16(bytes, static_cast<std::size_t>(at));
}
inline std::optional<std::uint32_t> le32_at(std::string_view bytes, std::uint64_t at) {
    if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
    return le32(bytes, static_cast<std::size_t>(at));
}

// Writes the value's low `width` bytes, least significant first, at `at` (which must fit).
inline void put_le(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
// The value's low `width` bytes, least significant first.
inline std::string le_bytes(std::uint64_t value, std::size_t width) {
    std::string bytes(width, '\0');
    put_le(bytes, 0, value, width);
    return bytes;
}

}  // namespace vorpa
