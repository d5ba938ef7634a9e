/*
 * Converts between typed registry values and their raw bytes, and checks and joins key paths,
 * without touching the store. Only the two functions at the end reach it, each starting from the
 * root key of the hive.
 */
#include "platform/registry.h"

#include "core/little_endian.h"
#include "core/utf16.h"

namespace vorpa::platform {

RegistryValue registry_text_value(std::string_view utf8, std::uint32_t type) {
    std::string bytes = utf8_to_utf16le(utf8);
    // Two zero bytes form one UTF-16 NUL: "A" is stored as 41 00 00 00.
    bytes.append(2, '\0');
    return RegistryValue{type, std::move(bytes)};
}

RegistryValue registry_dword_value(std::uint32_t value) { return RegistryValue{kRegDword, le_bytes(value, 4)}; }

RegistryValue registry_qword_value(std::uint64_t value) { return RegistryValue{kRegQword, le_bytes(value, 8)}; }

std::optional<std::string> registry_value_text(const RegistryValue& value) {
    if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz) return std::nullopt;
    std::string text = utf16_to_utf8_lossy(utf16le_units(value.bytes));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Runs after the trailing NULs are gone, so the list's terminators do not turn into empty
    // lines: "a", NUL, "b", NUL, NUL reads as two lines.
    if (value.type == kRegMultiSz) {
        for (char& c : text)
            if (c == '\0') c = '\n';
    }
    return text;
}

bool valid_registry_key_path(std::string_view path) {
    if (path.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('\\', start);
        std::string_view name = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A trailing backslash is caught here too: start then equals the path's length and the
        // last name is empty.
        if (name.empty()) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string join_registry_key(std::string_view base, std::string_view subkey) {
    if (base.empty()) return std::string(subkey);
    // Joining with an empty part would leave a stray backslash, which valid_registry_key_path
    // refuses.
    if (subkey.empty()) return std::string(base);
    return std::string(base) + "\\" + std::string(subkey);
}

OsResult<RegistryKey> open_registry_key(RegistryHive hive, std::string_view path, RegistryAccess access) {
    return RegistryKey::root(hive).open(path, access);
}

OsResult<RegistryKey> create_registry_key(RegistryHive hive, std::string_view path) {
    return RegistryKey::root(hive).create(path);
}

}  // namespace vorpa::platform
