#include "platform/registry.h"

#include "core/little_endian.h"
#include "core/utf16.h"

namespace vorpa::platform {

RegistryValue registry_text_value(std::string_view utf8, std::uint32_t type) {
    std::string bytes = utf8_to_utf16le(utf8);
    bytes.append(2, '\0');
    return RegistryValue{type, std::move(bytes)};
}

RegistryValue registry_dword_value(std::uint32_t value) { return RegistryValue{kRegDword, le_bytes(value, 4)}; }

RegistryValue registry_qword_value(std::uint64_t value) { return RegistryValue{kRegQword, le_bytes(value, 8)}; }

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
