#pragma once
// The registry: the current user's hive and both views of the local machine, with typed
// values, keys, enumeration and deletion, shaped after RegCreateKeyExW, RegOpenKeyExW,
// RegQueryValueExW, RegEnumValueW, RegEnumKeyExW, RegSetValueExW, RegDeleteValueW and
// RegDeleteKeyExW.
//
// The POSIX stand-in keeps each hive in one JSON file under
// $XDG_CONFIG_HOME/vorpa-setup/registry/ (default ~/.config/vorpa-setup/registry/):
// current-user.json, local-machine-64.json, local-machine-32.json. Each file is an object from
// key path (backslash-separated, compared ignoring case) to an object from value name to
// {"type": <type number>, "data": <text for REG_SZ / REG_EXPAND_SZ, number for REG_DWORD /
// REG_QWORD, array of bytes otherwise>}. Raw data that the text or number form cannot carry
// exactly (text without its single final NUL, a DWORD of another size, ...) is kept as an array
// of bytes, so every value reads back exactly as it was written. A change rewrites the whole
// file through a temporary file that is flushed and renamed, under a lock; a missing file is an
// empty hive, an unreadable or malformed one is an error and is never replaced.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/file.h"  // OsResult
#include "platform/os_error.h"

namespace vorpa::platform {

enum class RegistryHive {
    CurrentUser,     // HKEY_CURRENT_USER
    LocalMachine64,  // HKEY_LOCAL_MACHINE with KEY_WOW64_64KEY
    LocalMachine32,  // HKEY_LOCAL_MACHINE with KEY_WOW64_32KEY
};

// Registry value types by their Windows numbers.
enum RegistryType : std::uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegDwordBigEndian = 5,
    kRegLink = 6,
    kRegMultiSz = 7,
    kRegResourceList = 8,
    kRegFullResourceDescriptor = 9,
    kRegResourceRequirementsList = 10,
    kRegQword = 11,
};

// One value: its type and its raw data exactly as stored (REG_SZ: UTF-16LE with its NUL).
struct RegistryValue {
    std::uint32_t type = kRegNone;
    std::string bytes;
    bool operator==(const RegistryValue&) const = default;
};

// A text value (REG_SZ unless another text type is given): UTF-16LE of the UTF-8 text plus a NUL.
RegistryValue registry_text_value(std::string_view utf8, std::uint32_t type = kRegSz);
RegistryValue registry_dword_value(std::uint32_t value);
RegistryValue registry_qword_value(std::uint64_t value);
// A value read as text: REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ decoded from UTF-16 (invalid
// units replaced), trailing NULs dropped, the inner NULs of a REG_MULTI_SZ turned into line
// feeds; any other type has no text.
std::optional<std::string> registry_value_text(const RegistryValue& value);

// Whether a key path has no empty name: doubled, leading or trailing backslashes are refused
// rather than left to the system, which would read them in its own ways. "" is the key itself.
bool valid_registry_key_path(std::string_view path);
// base and subkey joined by one backslash; either may be empty.
std::string join_registry_key(std::string_view base, std::string_view subkey);

enum class RegistryAccess {
    Read,  // KEY_READ: changes through the handle are refused (access denied)
    All,   // KEY_ALL_ACCESS
};

// An open key. A key deleted while open stays a handle to a deleted key: every call through
// it fails (ERROR_KEY_DELETED on Windows). Errors: not_found() for a missing key or value; the store's own failures carry
// a detail text naming the store file.
class RegistryKey {
public:
    RegistryKey() = default;

    // The root key of a hive (always exists, all access).
    static RegistryKey root(RegistryHive hive);

    // RegOpenKeyExW: an existing subkey; the path is relative to this key, backslash-separated
    // (an empty path opens this key again).
    OsResult<RegistryKey> open(std::string_view subkey, RegistryAccess access = RegistryAccess::Read) const;
    // RegCreateKeyExW: opens the subkey with all access, creating it and every missing key on
    // the way (needs all access on this key to create).
    OsResult<RegistryKey> create(std::string_view subkey) const;

    // RegQueryValueExW: raw data and type ("" is the key's default value).
    OsResult<RegistryValue> query_value(std::string_view name) const;
    // The value as text (registry_value_text); another type is an invalid-data error.
    OsResult<std::string> query_text(std::string_view name) const;
    // RegEnumValueW over the whole key: names and values in their stored order.
    OsResult<std::vector<std::pair<std::string, RegistryValue>>> values() const;
    // RegEnumKeyExW over the whole key: the names of the direct subkeys.
    OsResult<std::vector<std::string>> subkeys() const;

    // RegSetValueExW: creates or replaces the value (value names compare ignoring case).
    OsResult<void> set_value(std::string_view name, const RegistryValue& value) const;
    // RegDeleteValueW: a missing value is a not-found error.
    OsResult<void> delete_value(std::string_view name) const;
    // RegDeleteKeyExW: deletes a direct or deeper subkey with its values; a key that has
    // subkeys of its own is refused (access denied); a missing key is a not-found error.
    OsResult<void> delete_subkey(std::string_view subkey) const;

    bool is_open() const { return open_; }
    RegistryHive hive() const { return hive_; }
    // The key's path from the hive root as stored ("" for the root).
    const std::string& path() const { return path_; }

private:
    RegistryKey(RegistryHive hive, std::string path, RegistryAccess access)
        : hive_(hive), path_(std::move(path)), access_(access), open_(true) {}

    RegistryHive hive_ = RegistryHive::CurrentUser;
    std::string path_;
    RegistryAccess access_ = RegistryAccess::Read;
    bool open_ = false;
#ifdef _WIN32
    // The HKEY, closed with the last copy of the key (the hive roots are never closed).
    std::shared_ptr<void> handle_;
#endif
};

// RegistryKey::root(hive).open(path, access).
OsResult<RegistryKey> open_registry_key(RegistryHive hive, std::string_view path,
                                        RegistryAccess access = RegistryAccess::Read);
// RegistryKey::root(hive).create(path).
OsResult<RegistryKey> create_registry_key(RegistryHive hive, std::string_view path);

}  // namespace vorpa::platform
