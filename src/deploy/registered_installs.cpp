/*
 * Works out which directories the current user's uninstall subkeys point to. For each subkey the
 * install location is read as text, with the program in the uninstall command as fallback, and
 * read_registered_installs keeps a location only if the program file is found there.
 * same_install_dir is separate from that path and compares directories that need not exist yet.
 */
#include "deploy/registered_installs.h"
#include "core/path_text.h"
#include "core/product.h"

#include <fmt/format.h>

#include <string>

#include "core/unicode_case.h"
#include "platform/path_checks.h"
#include "platform/path_functions.h"

namespace vorpa::deploy {
namespace {

using platform::RegistryAccess;
using platform::RegistryHive;
using platform::RegistryKey;

// Decoding is lossy, so malformed text yields replacement characters instead of an error; only a
// failed query gives none.
std::optional<std::u32string> read_trimmed_text(const RegistryKey& key, std::string_view name) {
    auto text = key.query_text(name);
    if (!text) return std::nullopt;
    const std::u32string points = decode_utf8_lossy(*text);
    return std::u32string(trim_white_space(std::u32string_view(points)));
}

// The caller guarantees that four characters are left from at.
bool is_ascii_case_exe(std::u32string_view text, std::size_t at) {
    static constexpr char32_t kExe[] = U".exe";
    for (std::size_t i = 0; i < 4; ++i) {
        char32_t c = text[at + i];
        if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
        if (c != kExe[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<fs::path> program_from_uninstall_string(const RegistryKey& key) {
    auto text = read_trimmed_text(key, "UninstallString");
    if (!text) return std::nullopt;
    std::u32string program;
    if (!text->empty() && (*text)[0] == U'"') {
        std::size_t close = text->find(U'"', 1);
        // An opening quote without a closing one is rejected, not searched for ".exe".
        if (close == std::u32string::npos) return std::nullopt;
        program = text->substr(1, close - 1);
    } else {
        // Unquoted paths may hold spaces, so the cut is at ".exe" and not at the first space: C:\A
        // B\app.exe /x gives C:\A B\app.exe. In C:\a.exe.d\b.exe the first match is followed by a
        // dot and is skipped.
        bool found = false;
        for (std::size_t at = 0; at + 4 <= text->size(); ++at) {
            if (!is_ascii_case_exe(*text, at)) continue;
            std::size_t after = at + 4;
            if (after == text->size() || (*text)[after] == U' ' || (*text)[after] == U'\t' || (*text)[after] == U'\n' ||
                (*text)[after] == U'\f' || (*text)[after] == U'\r') {
                program = text->substr(0, after);
                found = true;
                break;
            }
        }
        if (!found) return std::nullopt;
    }
    fs::path path = path_from_utf8(encode_utf8(program));
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<fs::path> read_install_location(const RegistryKey& key) {
    if (auto text = read_trimmed_text(key, "InstallLocation")) {
        // A value made only of quotes leaves begin equal to end and falls through to the uninstall
        // command.
        std::size_t begin = 0, end = text->size();
        while (begin < end && (*text)[begin] == U'"') ++begin;
        while (end > begin && (*text)[end - 1] == U'"') --end;
        if (begin < end) return path_from_utf8(encode_utf8(std::u32string_view(*text).substr(begin, end - begin)));
    }
    auto program = program_from_uninstall_string(key);
    if (!program || !program->has_relative_path()) return std::nullopt;
    return program->parent_path();
}

std::string registration_unreadable_message(const platform::OsError& error) {
    return fmt::format("无法打开当前用户安装登记 {}", error.text());
}

// Turns a read error into an empty list, so callers cannot tell it from having no registration.
std::vector<fs::path> find_registered_installs() {
    auto found = read_registered_installs();
    return found ? std::move(*found) : std::vector<fs::path>();
}

Result<std::vector<fs::path>> read_registered_installs() {
    std::vector<fs::path> found;
    auto root = platform::open_registry_key(RegistryHive::CurrentUser, kUninstallRoot, RegistryAccess::Read);
    if (!root) {
        // A missing root means nothing is registered, which is a valid empty answer; other errors
        // are passed on.
        if (root.error().not_found()) return found;
        return fail(registration_unreadable_message(root.error()));
    }
    std::array<std::string_view, 3> names = {kUninstallKey, LEGACY_UNINSTALL_KEYS[0], LEGACY_UNINSTALL_KEYS[1]};
    for (std::string_view name : names) {
        auto key = root->open(name, RegistryAccess::Read);
        if (!key) {
            if (key.error().not_found()) continue;
            return fail(registration_unreadable_message(key.error()));
        }
        auto location = read_install_location(*key);
        if (!location || !location->is_absolute()) continue;
        auto program = platform::entry_type_following(*location / path_from_utf8(kProgramName));
        if (!program || *program != platform::EntryType::File) continue;
        bool listed = false;
        // Two keys may spell one directory differently, so the comparison goes through the file
        // system and the first spelling stays.
        for (const fs::path& earlier : found) listed = listed || platform::same_existing_path(earlier, *location);
        if (!listed) found.push_back(std::move(*location));
    }
    return found;
}

bool same_install_dir(const fs::path& a, const fs::path& b) {
    auto ca = platform::canonicalize_allow_missing(a);
    auto cb = platform::canonicalize_allow_missing(b);
    // Without both canonical forms the answer is false, so a caller treats the directories as
    // different.
    if (!ca || !cb) return false;
    return unicode_lower(path_to_utf8(*ca)) == unicode_lower(path_to_utf8(*cb));
}

}  // namespace vorpa::deploy
