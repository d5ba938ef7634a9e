#pragma once
// UTF-16 little-endian text as the registry and version resources store it.
#include <optional>
#include <string>
#include <string_view>

namespace vorpa {

// UTF-8 (invalid sequences become U+FFFD) to UTF-16LE bytes, without a terminating NUL.
std::string utf8_to_utf16le(std::string_view utf8);
// UTF-16 code units (in host order) to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// The same, but absent when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view units);
// UTF-8 (invalid sequences become U+FFFD) to UTF-16 code units, as the wide Windows calls take text.
std::u16string utf8_to_utf16(std::string_view utf8);
// Little-endian bytes to code units; an odd last byte is dropped.
std::u16string utf16le_units(std::string_view bytes);

}  // namespace vorpa
