#include "platform/registry.h"

#include "core/utf16.h"

namespace vorpa::platform {

RegistryValue registry_text_value(std::string_view utf8, std::uint32_t type) {
    std::string bytes = utf8_to_utf16le(utf8);
    bytes.append(2, '\0');
    return RegistryValue{type, std::move(bytes)};
}

RegistryValue registry_dword_value(std::uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return RegistryValue{kRegDword, std::move(bytes)};
}

RegistryValue registry_qword_value(std::uint64_t value) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return RegistryValue{kRegQword, std::move(bytes)};
}

std::optional<std::string> registry_value_text(const RegistryValue& value) {
    if (value.type != kRegSz && value.type != kRegExpandSz && value.type != kRegMultiSz) return std::nullopt;
    std::string text = utf16_to_utf8_lossy(utf16le_units(value.bytes));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    if (value.type == kRegMultiSz) {
        for (char& c : text)
            if (c == '\0') c = '\n';
    }
    return text;
}

OsResult<RegistryKey> open_registry_key(RegistryHive hive, std::string_view path, RegistryAccess access) {
    return RegistryKey::root(hive).open(path, access);
}

OsResult<RegistryKey> create_registry_key(RegistryHive hive, std::string_view path) {
    return RegistryKey::root(hive).create(path);
}

}  // namespace vorpa::platform
