/*
 * Keeps a Windows-style registry on POSIX, with one JSON store file per hive in the user's
 * configuration directory. A RegistryKey works from its hive, path and access, so its reading
 * methods load the store afresh and see what other processes have saved. Changing methods pass a
 * callback to change_hive, which locks the hive, loads the store, applies the callback and
 * replaces the file. Readers take no lock; they rely on that replacement being a rename. Names
 * match without regard to case, while the stored spelling is kept.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_text.h"
#include "core/unicode_case.h"
#include "core/utf16.h"
#include "platform/fault_injection.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;

// A store file larger than this is not a registry this installer wrote.
constexpr std::uintmax_t kMaxStoreBytes = 64ull * 1024 * 1024;

// One key, listed flat under its full path from the hive root, with backslashes between names. An
// entry with an empty path is the root itself, which set_value adds when a value is first stored
// there.
struct StoredKey {
    std::string path;
    std::vector<std::pair<std::string, RegistryValue>> values;
};

struct HiveStore {
    std::vector<StoredKey> keys;
};

std::string errno_message(int code) {
    char buffer[256];
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return message ? std::string(message) : fmt::format("Unknown error {}", code);
}

OsError error_with(int code, std::string detail) {
    OsError e = os_error_from_code(code);
    e.detail = std::move(detail);
    return e;
}

OsError store_error(const fs::path& file, int code) {
    return error_with(code, fmt::format("registry store {}: {}", file.string(), errno_message(code)));
}

OsError corrupt_error(const fs::path& file, std::string_view reason) {
    return error_with(EBADMSG, fmt::format("The registry store {} is corrupt: {}", file.string(), reason));
}

// Returned when the path a RegistryKey stands for is no longer in the store, for example after
// another process deleted it. A missing child or value gives ENOENT instead.
OsError key_deleted_error() {
    return error_with(EIDRM, "Illegal operation attempted on a registry key that has been marked for deletion.");
}

OsError plain_error(int code) { return os_error_from_code(code); }

const char* hive_file_stem(RegistryHive hive) {
    switch (hive) {
        case RegistryHive::CurrentUser: return "current-user";
        case RegistryHive::LocalMachine64: return "local-machine-64";
        case RegistryHive::LocalMachine32: return "local-machine-32";
    }
    return "current-user";
}

// With XDG_CONFIG_HOME unset and HOME=/home/u, the result is /home/u/.config/vorpa-setup/registry.
// The directory is not created here but in change_hive, so reading alone creates nothing on disk.
OsResult<fs::path> registry_dir() {
    // XDG: a relative XDG_CONFIG_HOME is invalid and ignored.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    if (config && *config == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || *home != '/') return fail(error_with(ENOENT, "The registry store cannot be located: neither XDG_CONFIG_HOME nor HOME is set"));
        base = fs::path(home) / ".config";
    }
    return base / "vorpa-setup" / "registry";
}

std::string lower(std::string_view text) { return unicode_lower(text); }

// The returned pointer lies inside store.keys, so adding or erasing a key invalidates it. Null for
// an empty path is normal: the root exists even without an entry, which is why key_exists tests
// for it separately.
StoredKey* find_key(HiveStore& store, std::string_view path) {
    std::string wanted = lower(path);
    for (auto& key : store.keys)
        if (lower(key.path) == wanted) return &key;
    return nullptr;
}

bool key_exists(HiveStore& store, std::string_view path) { return path.empty() || find_key(store, path) != nullptr; }

std::pair<std::string, RegistryValue>* find_value(StoredKey& key, std::string_view name) {
    std::string wanted = lower(name);
    for (auto& entry : key.values)
        if (lower(entry.first) == wanted) return &entry;
    return nullptr;
}

// The stored path with the case of every existing ancestor, and the new names as given.
bool has_subkeys(const HiveStore& store, std::string_view path) {
    std::string prefix = lower(path) + "\\";
    for (const auto& key : store.keys)
        if (lower(key.path).starts_with(prefix)) return true;
    return false;
}

// ---- the file format ----

// The data of one value in its shortest exact form.
std::string encode_data(const RegistryValue& value) {
    const std::string& b = value.bytes;
    auto as_array = [&b] {
        std::string out = "[";
        out.reserve(b.size() * 5 + 2);
        for (std::size_t i = 0; i < b.size(); ++i) {
            if (i) out += ", ";
            out += std::to_string(static_cast<unsigned>(static_cast<unsigned char>(b[i])));
        }
        return out + "]";
    };
    switch (value.type) {
        case kRegSz:
        case kRegExpandSz: {
            // Text form only when it reads back to exactly these bytes: one final NUL, no other.
            if (b.size() < 2 || b.size() % 2 != 0) return as_array();
            std::u16string units = utf16le_units(b);
            if (units.back() != u'\0') return as_array();
            units.pop_back();
            if (units.find(u'\0') != std::u16string::npos) return as_array();
            // An unpaired surrogate has no strict UTF-8 form, so such text is kept as bytes rather
            // than altered.
            auto text = utf16_to_utf8_strict(units);
            if (!text) return as_array();
            std::string out;
            json::append_json_string(out, *text);
            return out;
        }
        case kRegDword:
        case kRegQword: {
            std::size_t width = value.type == kRegDword ? 4 : 8;
            // Data of the wrong width, say a DWORD of three bytes, keeps its exact bytes as an
            // array.
            if (b.size() != width) return as_array();
            std::uint64_t n = 0;
            // Little-endian: bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513. The cast to 64 bits precedes
            // the shift because the last byte of a QWORD moves by 56.
            for (std::size_t i = 0; i < width; ++i) n |= std::uint64_t(static_cast<unsigned char>(b[i])) << (8 * i);
            return std::to_string(n);
        }
        default:
            return as_array();
    }
}

// Writes one member per key and, inside it, one per value. Each separator goes before its entry
// and the first has no comma, so no trailing comma arises, which strict JSON does not allow. An
// empty hive becomes {} and a newline.
std::string encode_store(const HiveStore& store) {
    std::string out = "{";
    for (std::size_t k = 0; k < store.keys.size(); ++k) {
        const StoredKey& key = store.keys[k];
        out += k ? ",\n  " : "\n  ";
        json::append_json_string(out, key.path);
        out += ": {";
        for (std::size_t v = 0; v < key.values.size(); ++v) {
            out += v ? ",\n    " : "\n    ";
            json::append_json_string(out, key.values[v].first);
            out += fmt::format(": {{\"type\": {}, \"data\": {}}}", key.values[v].second.type, encode_data(key.values[v].second));
        }
        out += key.values.empty() ? "}" : "\n  }";
    }
    out += store.keys.empty() ? "}\n" : "\n}\n";
    return out;
}

// Decodes one {"type": n, "data": ...} entry; an error text when it is not one.
Result<RegistryValue> decode_value(const json::Value& entry) {
    if (entry.kind != json::Value::Kind::Object || entry.members.size() != 2)
        return fail("a value is not an object of \"type\" and \"data\"");
    static constexpr std::string_view kFields[] = {"type", "data"};
    auto fields = json::record_fields(entry, kFields);
    if (!fields) return fail("a value is not an object of \"type\" and \"data\"");
    auto type = json::as_u32(*(*fields)[0]);
    if (!type) return fail("a value type is not a type number");
    RegistryValue value;
    value.type = *type;
    const json::Value& data = *(*fields)[1];
    if (const std::string* text = json::as_string(data)) {
        if (value.type != kRegSz && value.type != kRegExpandSz) return fail("text data for a value that is not text");
        value.bytes = utf8_to_utf16le(*text);
        // Puts back the UTF-16 terminator that encode_data dropped, two zero bytes.
        value.bytes.append(2, '\0');
    } else if (auto n = json::as_u64(data)) {
        // A number beyond 32 bits is refused for a DWORD, not truncated: 4294967296 falls through
        // to the error.
        if (value.type == kRegDword && *n <= std::numeric_limits<std::uint32_t>::max()) {
            value = registry_dword_value(static_cast<std::uint32_t>(*n));
        } else if (value.type == kRegQword) {
            value = registry_qword_value(*n);
        } else {
            return fail("number data for a value that is not a DWORD or QWORD");
        }
    } else if (data.kind == json::Value::Kind::Array) {
        // Arrays are accepted for every type, as encode_data falls back to them when the shorter
        // form would not be exact. An empty array gives empty data.
        for (const json::Value& byte : data.items) {
            auto b = json::as_u32(byte);
            if (!b || *b > 255) return fail("a byte array holds something other than bytes");
            value.bytes.push_back(static_cast<char>(*b));
        }
    } else {
        return fail("value data of an unknown form");
    }
    return value;
}

// Refuses the whole file at the first entry that breaks a rule. Skipping bad entries instead would
// make the next change save the store without them and lose their data.
Result<HiveStore> decode_store(const std::string& text) {
    json::Limits limits;
    limits.max_bytes = kMaxStoreBytes;
    limits.max_depth = 4;  // store, key, value, data
    auto root = json::parse_strict(text, limits);
    if (!root) return fail("not a well-formed JSON document of the store's shape");
    if (root->kind != json::Value::Kind::Object) return fail("the file is not a JSON object");
    HiveStore store;
    std::set<std::string> key_names;
    for (const auto& [path, values] : root->members) {
        if (!valid_registry_key_path(path)) return fail(fmt::format("invalid key path \"{}\"", path));
        // The set holds lowercased paths, so Software and SOFTWARE count as the same key; with
        // both accepted, find_key would reach only the first.
        if (!key_names.insert(lower(path)).second) return fail(fmt::format("the key \"{}\" occurs twice", path));
        if (values.kind != json::Value::Kind::Object) return fail(fmt::format("the key \"{}\" is not an object of values", path));
        StoredKey key{path, {}};
        std::set<std::string> value_names;
        for (const auto& [name, entry] : values.members) {
            if (!value_names.insert(lower(name)).second)
                return fail(fmt::format("the value \"{}\" of \"{}\" occurs twice", name, path));
            auto value = decode_value(entry);
            if (!value) return fail(fmt::format("key \"{}\", value \"{}\": {}", path, name, value.error()));
            key.values.emplace_back(name, std::move(*value));
        }
        store.keys.push_back(std::move(key));
    }
    // A key implies its ancestors; make them real so that opening and enumeration agree.
    for (std::size_t i = 0; i < store.keys.size(); ++i) {
        // Copied because push_back below may move the vector's elements, which is also why the
        // loop uses an index. Appended ancestors are visited in turn but add nothing new.
        std::string path = store.keys[i].path;
        // A\B\C yields A\B at cut 3 and then A at cut 1. Testing cut > 0 keeps cut - 1 from
        // wrapping around.
        for (std::size_t cut = path.rfind('\\'); cut != std::string::npos && cut > 0; cut = path.rfind('\\', cut - 1)) {
            std::string ancestor = path.substr(0, cut);
            if (key_names.insert(lower(ancestor)).second) store.keys.push_back(StoredKey{ancestor, {}});
        }
    }
    return store;
}

// ---- file access ----

OsResult<HiveStore> load_store(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT) return HiveStore{};  // no file yet: an empty hive
        return fail(store_error(file, err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // errno is copied first, since close may change it.
        int err = errno;
        ::close(fd);
        return fail(store_error(file, err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(corrupt_error(file, "not a regular file"));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxStoreBytes) {
        ::close(fd);
        return fail(corrupt_error(file, "larger than any registry store"));
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            return fail(store_error(file, err));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // Checked again while reading, because the file can grow after fstat measured it.
        if (text.size() > kMaxStoreBytes) {
            ::close(fd);
            return fail(corrupt_error(file, "larger than any registry store"));
        }
    }
    ::close(fd);
    auto store = decode_store(text);
    if (!store) return fail(corrupt_error(file, store.error()));
    return std::move(*store);
}

// write may accept part of the data, so p and left advance by what it took until nothing remains.
OsResult<void> write_all(int fd, const std::string& data, const fs::path& file) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(store_error(file, errno));
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// Replaces the store file whole: temporary file, flush, rename, flush of the directory. A
// crash at any point leaves the old or the new file, never a mix.
OsResult<void> save_store(const fs::path& dir, const fs::path& file, const HiveStore& store) {
    std::string text = encode_store(store);
    // The temporary file sits beside the target because rename cannot cross file systems. Its
    // fixed name relies on the caller holding the hive's lock, or two writers would share it.
    fs::path temp = file;
    temp += ".tmp";
    // O_TRUNC clears what an interrupted save left behind, and O_NOFOLLOW refuses a symbolic link
    // as the final name.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(store_error(temp, errno));
    auto written = write_all(fd, text, temp);
    // Flushed before the rename; otherwise a crash could leave the final name on a file whose data
    // had not reached the disk.
    if (written && ::fsync(fd) != 0) written = fail(store_error(temp, errno));
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return written;
    }
    if (::rename(temp.c_str(), file.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail(store_error(file, err));
    }
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // The rename is done; a failed directory flush only weakens durability, not the contents.
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// The hive's lock, held from reading the store to renaming the new one into place.
class StoreLock {
public:
    StoreLock() = default;
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    // Closing the descriptor releases the lock, and the kernel closes it too if the process dies,
    // so no stale lock remains.
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    OsResult<void> acquire(const fs::path& path) {
        // Stored in fd_ before locking, so the destructor closes it even if flock fails.
        // Close-on-exec keeps a started program from holding on to the lock. Call acquire once per
        // object, as a second call would overwrite the open descriptor.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return fail(store_error(path, errno));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) return fail(store_error(path, errno));
        }
        return {};
    }

private:
    int fd_ = -1;
};

// The lock is a file of its own because save_store replaces the store file: a lock on the old file
// would not stop a process that opens the new one.
struct HivePaths {
    fs::path dir, file, lock;
};

OsResult<HivePaths> hive_paths(RegistryHive hive) {
    auto dir = registry_dir();
    if (!dir) return fail(dir.error());
    std::string stem = hive_file_stem(hive);
    return HivePaths{*dir, *dir / (stem + ".json"), *dir / (stem + ".lock")};
}

// The result is a snapshot that may be out of date once returned, so a change must not be based on
// it but go through change_hive.
OsResult<HiveStore> read_hive(RegistryHive hive) {
    auto paths = hive_paths(hive);
    if (!paths) return fail(paths.error());
    return load_store(paths->file);
}

// Runs one change under the hive's lock. change(store) returns whether it changed anything
// (an unchanged store is not rewritten) or the error that refuses the change.
template <class Change>
OsResult<void> change_hive(RegistryHive hive, Change&& change) {
    OsError injected;
    if (fault_fires(FaultPoint::RegistryWrite, injected)) return fail(injected);
    auto paths = hive_paths(hive);
    if (!paths) return fail(paths.error());
    std::error_code ec;
    fs::create_directories(paths->dir, ec);
    if (ec) return fail(store_error(paths->dir, ec.value()));
    // Locked before loading: if the store were read first, another process could save in between
    // and this save would undo its change. The lock lasts until the function returns, past
    // save_store.
    StoreLock lock;
    VORPA_TRY(lock.acquire(paths->lock));
    auto store = load_store(paths->file);
    if (!store) return fail(store.error());
    OsResult<bool> changed = change(*store);
    // A refusing callback may already have altered the store in memory; returning here drops that
    // copy and leaves the file as it was.
    if (!changed) return fail(changed.error());
    if (!*changed) return {};
    return save_store(paths->dir, paths->file, *store);
}

}  // namespace

RegistryKey RegistryKey::root(RegistryHive hive) { return RegistryKey(hive, "", RegistryAccess::All); }

// Looks up this key first and the joined path second, so a deleted parent and a missing child give
// different errors. The new handle takes the stored spelling: with Software\Vorpa stored, opening
// software\vorpa from the root yields Software\Vorpa. The requested access is recorded here and
// tested later by the changing methods.
OsResult<RegistryKey> RegistryKey::open(std::string_view subkey, RegistryAccess access) const {
    if (!open_) return fail(plain_error(EBADF));
    if (!valid_registry_key_path(subkey)) return fail(plain_error(EINVAL));
    auto store = read_hive(hive_);
    if (!store) return fail(store.error());
    if (!key_exists(*store, path_)) return fail(key_deleted_error());
    std::string full = join_registry_key(path_, subkey);
    if (full.empty()) return RegistryKey(hive_, "", access);
    StoredKey* key = find_key(*store, full);
    if (!key) return fail(plain_error(ENOENT));
    return RegistryKey(hive_, key->path, access);
}

OsResult<RegistryKey> RegistryKey::create(std::string_view subkey) const {
    if (!open_) return fail(plain_error(EBADF));
    if (!valid_registry_key_path(subkey)) return fail(plain_error(EINVAL));
    std::string stored_path;
    auto done = change_hive(hive_, [&](HiveStore& store) -> OsResult<bool> {
        if (!key_exists(store, path_)) return fail(key_deleted_error());
        std::string full = join_registry_key(path_, subkey);
        // An existing key needs no write access on this handle; returning false makes change_hive
        // skip the save.
        if (full.empty() || find_key(store, full)) {
            stored_path = full.empty() ? std::string() : find_key(store, full)->path;
            return false;
        }
        if (access_ != RegistryAccess::All) return fail(plain_error(EACCES));
        // Create every missing key from this one down, keeping the case of existing ones.
        std::string walk = path_;
        // With Software stored, creating software\Vorpa\App from the root first adopts the stored
        // spelling Software, then adds Software\Vorpa and Software\Vorpa\App.
        std::string_view rest = subkey;
        for (;;) {
            std::size_t cut = rest.find('\\');
            std::string_view name = rest.substr(0, cut);
            walk = join_registry_key(walk, name);
            if (StoredKey* existing = find_key(store, walk)) walk = existing->path;
            else store.keys.push_back(StoredKey{walk, {}});
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
        stored_path = walk;
        return true;
    });
    if (!done) return fail(done.error());
    return RegistryKey(hive_, stored_path, RegistryAccess::All);
}

OsResult<RegistryValue> RegistryKey::query_value(std::string_view name) const {
    if (!open_) return fail(plain_error(EBADF));
    auto store = read_hive(hive_);
    if (!store) return fail(store.error());
    if (!key_exists(*store, path_)) return fail(key_deleted_error());
    StoredKey* key = find_key(*store, path_);
    if (!key) return fail(plain_error(ENOENT));  // the root without stored values
    auto* entry = find_value(*key, name);
    if (!entry) return fail(plain_error(ENOENT));
    return entry->second;
}

OsResult<std::string> RegistryKey::query_text(std::string_view name) const {
    auto value = query_value(name);
    if (!value) return fail(value.error());
    auto text = registry_value_text(*value);
    // EINVAL marks a value that exists but cannot be read as text, while a missing one gives
    // ENOENT from query_value.
    if (!text) return fail(plain_error(EINVAL));
    return std::move(*text);
}

OsResult<std::vector<std::pair<std::string, RegistryValue>>> RegistryKey::values() const {
    if (!open_) return fail(plain_error(EBADF));
    auto store = read_hive(hive_);
    if (!store) return fail(store.error());
    if (!key_exists(*store, path_)) return fail(key_deleted_error());
    StoredKey* key = find_key(*store, path_);
    // A root without an entry has no values, which is an empty list here but ENOENT in
    // query_value, where one name was asked for.
    if (!key) return std::vector<std::pair<std::string, RegistryValue>>{};
    return key->values;
}

OsResult<std::vector<std::string>> RegistryKey::subkeys() const {
    if (!open_) return fail(plain_error(EBADF));
    auto store = read_hive(hive_);
    if (!store) return fail(store.error());
    if (!key_exists(*store, path_)) return fail(key_deleted_error());
    // At the root the empty prefix matches every path. Elsewhere the backslash keeps siblings out:
    // for Software, the key Software\Vorpa\App yields Vorpa, while SoftwareOld is skipped.
    std::string prefix = path_.empty() ? std::string() : lower(path_) + "\\";
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const auto& key : store->keys) {
        std::string low = lower(key.path);
        // The root's own entry has an empty path and would otherwise be listed as a nameless
        // child.
        if (key.path.empty() || !low.starts_with(prefix)) continue;
        // The name of the direct child on the way to this key (deeper keys imply it).
        std::string rest = key.path.substr(key.path.size() - (low.size() - prefix.size()));
        std::string name = rest.substr(0, rest.find('\\'));
        if (seen.insert(lower(name)).second) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    return names;
}

OsResult<void> RegistryKey::set_value(std::string_view name, const RegistryValue& value) const {
    if (!open_) return fail(plain_error(EBADF));
    if (access_ != RegistryAccess::All) return fail(plain_error(EACCES));
    return change_hive(hive_, [&](HiveStore& store) -> OsResult<bool> {
        if (!key_exists(store, path_)) return fail(key_deleted_error());
        StoredKey* key = find_key(store, path_);
        if (!key) {  // values at the root of a hive
            store.keys.push_back(StoredKey{path_, {}});
            key = &store.keys.back();
        }
        // Overwriting replaces type and data together but keeps the stored spelling of the name; a
        // new name is appended. Either way the file is rewritten, even for an equal value.
        if (auto* entry = find_value(*key, name)) entry->second = value;
        else key->values.emplace_back(std::string(name), value);
        return true;
    });
}

OsResult<void> RegistryKey::delete_value(std::string_view name) const {
    if (!open_) return fail(plain_error(EBADF));
    if (access_ != RegistryAccess::All) return fail(plain_error(EACCES));
    return change_hive(hive_, [&](HiveStore& store) -> OsResult<bool> {
        if (!key_exists(store, path_)) return fail(key_deleted_error());
        StoredKey* key = find_key(store, path_);
        if (!key) return fail(plain_error(ENOENT));
        std::string wanted = lower(name);
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (lower(it->first) == wanted) {
                // erase invalidates the iterator, so the loop must end here. One removal is
                // enough, as decode_store and set_value keep names within a key unique apart from
                // case.
                key->values.erase(it);
                return true;
            }
        }
        return fail(plain_error(ENOENT));
    });
}

OsResult<void> RegistryKey::delete_subkey(std::string_view subkey) const {
    if (!open_) return fail(plain_error(EBADF));
    // An empty subkey would name this key itself, which cannot be deleted through its own handle.
    if (subkey.empty() || !valid_registry_key_path(subkey)) return fail(plain_error(EINVAL));
    return change_hive(hive_, [&](HiveStore& store) -> OsResult<bool> {
        if (!key_exists(store, path_)) return fail(key_deleted_error());
        std::string full = join_registry_key(path_, subkey);
        StoredKey* key = find_key(store, full);
        if (!key) return fail(plain_error(ENOENT));
        // Software\Vorpa is refused while Software\Vorpa\App exists, so callers must delete from
        // the deepest key up. Without this test the child would bring its parent back at the next
        // load, when decode_store adds missing ancestors.
        if (has_subkeys(store, full)) return fail(plain_error(EACCES));
        // The pointer difference is the key's index in the vector. Its values go with it, and
        // handles still held on it get key_deleted_error unless the key is created again.
        store.keys.erase(store.keys.begin() + (key - store.keys.data()));
        return true;
    });
}

}  // namespace vorpa::platform
