/*
 * Reads and writes the Windows registry through RegistryKey objects. A key starts at a hive root,
 * and open and create derive further keys from it, each carrying its hive, its joined path and a
 * shared handle that closes with its last owner. Operations check that the key is open before they
 * reach the system, and the writing ones also pass a fault injection point first. System statuses
 * are returned as OsError values.
 */
#include "platform/registry.h"

#include "platform/win32/win32_support.h"
#include "platform/fault_injection.h"

namespace vorpa::platform {
namespace {

HKEY root_key(RegistryHive hive) { return hive == RegistryHive::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// Which view of the local machine every open of the hive sees.
REGSAM view_of(RegistryHive hive) {
    switch (hive) {
        // No view is asked for in the user's hive; the other two name theirs, so that the result
        // does not depend on whether this program is 32-bit or 64-bit.
        case RegistryHive::CurrentUser: return 0;
        case RegistryHive::LocalMachine64: return KEY_WOW64_64KEY;
        case RegistryHive::LocalMachine32: return KEY_WOW64_32KEY;
    }
    return 0;
}

// Registry functions return their status directly and do not report through GetLastError.
OsError error_of(LSTATUS status) { return win32::error_of(static_cast<DWORD>(status)); }

// Copies of a RegistryKey can share one handle; RegCloseKey runs when the last of them is gone.
std::shared_ptr<void> owned_key(HKEY key) {
    return std::shared_ptr<void>(key, [](void* k) { RegCloseKey(static_cast<HKEY>(k)); });
}

}  // namespace

RegistryKey RegistryKey::root(RegistryHive hive) { return RegistryKey(hive, "", RegistryAccess::All); }

// A key without a handle of its own stands for the hive root, whose predefined handle is never
// closed here.
#define VORPA_KEY_HANDLE() (handle_ ? static_cast<HKEY>(handle_.get()) : root_key(hive_))

OsResult<RegistryKey> RegistryKey::open(std::string_view subkey, RegistryAccess access) const {
    if (!open_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    if (!valid_registry_key_path(subkey)) return fail(win32::error_of(ERROR_INVALID_PARAMETER));
    // The view must be given again on each open, as it is not reliably taken over from the parent
    // key.
    const REGSAM rights = (access == RegistryAccess::Read ? KEY_READ : KEY_ALL_ACCESS) | view_of(hive_);
    HKEY opened = nullptr;
    LSTATUS status = RegOpenKeyExW(VORPA_KEY_HANDLE(), win32::wide(subkey).c_str(), 0, rights, &opened);
    if (status != ERROR_SUCCESS) return fail(error_of(status));
    // The path is recorded beside the handle; the system call itself needs only the subkey
    // relative to this key.
    RegistryKey key(hive_, join_registry_key(path_, subkey), access);
    key.handle_ = owned_key(opened);
    return key;
}

// Opens the key when it exists already, so a success does not tell whether it is new. Missing
// parents along the subkey are created as well.
OsResult<RegistryKey> RegistryKey::create(std::string_view subkey) const {
    if (!open_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    if (!valid_registry_key_path(subkey)) return fail(win32::error_of(ERROR_INVALID_PARAMETER));
    OsError injected;
    // Fires before the system call, so an injected failure leaves the registry untouched.
    if (fault_fires(FaultPoint::RegistryWrite, injected)) return fail(injected);
    HKEY created = nullptr;
    LSTATUS status = RegCreateKeyExW(VORPA_KEY_HANDLE(), win32::wide(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS | view_of(hive_), nullptr, &created, nullptr);
    if (status != ERROR_SUCCESS) return fail(error_of(status));
    RegistryKey key(hive_, join_registry_key(path_, subkey), RegistryAccess::All);
    key.handle_ = owned_key(created);
    return key;
}

OsResult<RegistryValue> RegistryKey::query_value(std::string_view name) const {
    if (!open_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    const std::wstring value_name = win32::wide(name);
    RegistryValue value;
    // A first guess that spares most small values a second call. A value of 1000 bytes fails with
    // 256, which sets size to 1000, and the next round reads it; the loop also covers a value that
    // grows in between.
    DWORD size = 256;
    for (;;) {
        value.bytes.resize(size);
        DWORD type = 0;
        LSTATUS status = RegQueryValueExW(VORPA_KEY_HANDLE(), value_name.c_str(), nullptr, &type,
                                          reinterpret_cast<BYTE*>(value.bytes.data()), &size);
        if (status == ERROR_MORE_DATA) continue;  // size now holds what is needed
        if (status != ERROR_SUCCESS) return fail(error_of(status));
        value.type = type;
        // Cuts the buffer to what was stored, as it may be larger than the value.
        value.bytes.resize(size);
        return value;
    }
}

OsResult<std::string> RegistryKey::query_text(std::string_view name) const {
    auto value = query_value(name);
    if (!value) return fail(value.error());
    auto text = registry_value_text(*value);
    // Data that registry_value_text cannot give as text is reported as invalid data, apart from a
    // missing value, which keeps the system's own code.
    if (!text) return fail(win32::error_of(ERROR_INVALID_DATA));
    return std::move(*text);
}

OsResult<std::vector<std::pair<std::string, RegistryValue>>> RegistryKey::values() const {
    if (!open_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    std::vector<std::pair<std::string, RegistryValue>> out;
    for (DWORD index = 0;; ++index) {
        DWORD name_capacity = 0, data_capacity = 0;
        // The largest name and data sizes are asked for again at each index, because another
        // process may add a longer value during the walk.
        LSTATUS status = RegQueryInfoKeyW(VORPA_KEY_HANDLE(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &name_capacity, &data_capacity, nullptr, nullptr);
        if (status != ERROR_SUCCESS) return fail(error_of(status));
        // The reported name length leaves out the terminator, which RegEnumValueW needs room for.
        std::wstring name(name_capacity + 1, L'\0');
        RegistryValue value;
        value.bytes.resize(data_capacity);
        DWORD name_length = static_cast<DWORD>(name.size());
        DWORD data_size = data_capacity;
        DWORD type = 0;
        status = RegEnumValueW(VORPA_KEY_HANDLE(), index, name.data(), &name_length, nullptr, &type,
                               reinterpret_cast<BYTE*>(value.bytes.data()), &data_size);
        if (status == ERROR_NO_MORE_ITEMS) return out;
        if (status == ERROR_MORE_DATA) {  // grew meanwhile: read this index again
            // Cancels the loop's increment. At index 0 the unsigned value wraps around and the
            // increment brings it back to 0.
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) return fail(error_of(status));
        // On success name_length holds the characters without the terminator.
        name.resize(name_length);
        value.type = type;
        value.bytes.resize(data_size);
        out.emplace_back(win32::narrow(name), std::move(value));
    }
}

OsResult<std::vector<std::string>> RegistryKey::subkeys() const {
    if (!open_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    std::vector<std::string> names;
    // Key names have at most 255 characters.
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // Set anew in each round, since the call overwrites it with the length of the name just
        // read.
        DWORD length = 256;
        LSTATUS status = RegEnumKeyExW(VORPA_KEY_HANDLE(), index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return names;
        if (status != ERROR_SUCCESS) return fail(error_of(status));
        names.push_back(win32::narrow(std::wstring_view(name, length)));
    }
}

OsResult<void> RegistryKey::set_value(std::string_view name, const RegistryValue& value) const {
    if (!open_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    OsError injected;
    if (fault_fires(FaultPoint::RegistryWrite, injected)) return fail(injected);
    // The bytes are stored as they stand under the given type; no terminator is added for text. An
    // existing value of that name is replaced.
    LSTATUS status = RegSetValueExW(VORPA_KEY_HANDLE(), win32::wide(name).c_str(), 0, value.type,
                                    reinterpret_cast<const BYTE*>(value.bytes.data()), static_cast<DWORD>(value.bytes.size()));
    if (status != ERROR_SUCCESS) return fail(error_of(status));
    return {};
}

OsResult<void> RegistryKey::delete_value(std::string_view name) const {
    if (!open_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    OsError injected;
    if (fault_fires(FaultPoint::RegistryWrite, injected)) return fail(injected);
    // A value that does not exist is an error here, not a success.
    LSTATUS status = RegDeleteValueW(VORPA_KEY_HANDLE(), win32::wide(name).c_str());
    if (status != ERROR_SUCCESS) return fail(error_of(status));
    return {};
}

OsResult<void> RegistryKey::delete_subkey(std::string_view subkey) const {
    if (!open_) return fail(win32::error_of(ERROR_INVALID_HANDLE));
    // An empty subkey would mean this key itself, so it is refused before the system sees it.
    if (subkey.empty() || !valid_registry_key_path(subkey)) return fail(win32::error_of(ERROR_INVALID_PARAMETER));
    OsError injected;
    if (fault_fires(FaultPoint::RegistryWrite, injected)) return fail(injected);
    // A key with subkeys of its own is refused by the system (access denied).
    LSTATUS status = RegDeleteKeyExW(VORPA_KEY_HANDLE(), win32::wide(subkey).c_str(), view_of(hive_), 0);
    if (status != ERROR_SUCCESS) return fail(error_of(status));
    return {};
}

}  // namespace vorpa::platform
