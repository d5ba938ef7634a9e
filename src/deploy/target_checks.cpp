#include "core/product.h"
#include "core/path_text.h"
#include "platform/file_contents.h"
#include "deploy/target_checks.h"

#include <fmt/format.h>
#include <optional>
#include <vector>

#include "core/sha256.h"
#include "core/unicode_case.h"
#include "deploy/registered_installs.h"
#include "platform/data_dirs.h"
#include "platform/directory_listing.h"
#include "platform/file.h"
#include "platform/path_checks.h"
#include "platform/path_functions.h"
#include "platform/registry.h"
#include "platform/system_queries.h"
#include "transaction/install_transaction.h"

namespace vorpa::deploy {
namespace {

using platform::EntryType;
using platform::RegistryAccess;
using platform::RegistryHive;

constexpr std::string_view kNotIndependent = "请选择独立的程序目录，保留录音、设置和安装维护目录";

// The components the path parser keeps: "." and empty names (doubled or trailing separators)
// are skipped; a leading root stays as one component, "/" here and "C:\" (the drive or share
// with its separator) on Windows, where the iteration gives the two apart.
std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    if (path.has_root_path()) out.push_back(path.root_path());
    for (const fs::path& part : path.relative_path()) {
        if (part.empty() || part == ".") continue;
        out.push_back(part);
    }
    return out;
}

bool has_dot_dot(const fs::path& path) {
    for (const fs::path& part : path)
        if (part == "..") return true;
    return false;
}

fs::path join(const std::vector<fs::path>& parts, std::size_t count) {
    fs::path out;
    for (std::size_t i = 0; i < count; ++i) out /= parts[i];
    return out;
}

}  // namespace

fs::path normalize_install_dir(const fs::path& path) {
    auto parts = components(path);
    return join(parts, parts.size());
}

fs::path lowercase_path_key(const fs::path& path) { return path_from_utf8(unicode_lower(path_to_utf8(path))); }

std::size_t path_depth(const fs::path& path) { return components(path).size(); }

Status validate_install_dir(const fs::path& path) {
    auto parts = components(path);
    // Absolute, with at least one name below the root, and no "..".
    if (!path.is_absolute() || has_dot_dot(path) || parts.size() < 2 || !parts[0].has_root_directory())
        return fail("请选择完整的安装文件夹路径");

    // The path and every ancestor up to the root, each read without following links: a link or
    // any other reparse point anywhere on the way refuses it (a LOCALAPPDATA reached through one
    // included: the user picks another folder), and so does a file; missing names pass.
    for (std::size_t count = parts.size(); count >= 1; --count) {
        auto type = platform::entry_type(join(parts, count));
        if (!type) return fail(fmt::format("无法检查安装路径 {}", type.error().text()));
        switch (*type) {
            case EntryType::Missing:
            case EntryType::Directory: break;
            case EntryType::Link: return fail("安装目录经过链接或重解析点");
            default: return fail("安装路径已有同名文件");
        }
    }

    VORPA_ASSIGN_OR_RETURN(fs::path local_app_data, platform::local_app_data_dir());
    VORPA_ASSIGN_OR_RETURN(fs::path installer_data, platform::installer_data_dir());
    const fs::path key = lowercase_path_key(path);
    std::optional<fs::path> canonical_key;
    if (auto canonical = platform::canonicalize_allow_missing(path)) canonical_key = lowercase_path_key(*canonical);
    for (const fs::path& protected_dir : {local_app_data / "Vorpa", installer_data}) {
        if (platform::path_lies_under(key, lowercase_path_key(protected_dir))) return fail(std::string(kNotIndependent));
        if (!canonical_key) continue;
        auto canonical_protected = platform::canonicalize_allow_missing(protected_dir);
        if (canonical_protected && platform::path_lies_under(*canonical_key, lowercase_path_key(*canonical_protected)))
            return fail(std::string(kNotIndependent));
    }
    return {};
}

fs::path missing_install_dir(const fs::path& installer_data, const fs::path& install_dir) {
    fs::path canonical = platform::canonicalize_allow_missing(install_dir).value_or(install_dir);
    std::string text = utf8_lossy(path_to_utf8(canonical));
    for (char& c : text)
        if (c == '/') c = '\\';
    text = unicode_lower(text);
    if (text.starts_with("\\\\?\\unc\\")) text = "\\\\" + text.substr(8);
    else if (text.starts_with("\\\\?\\")) text = text.substr(4);
    return installer_data / path_from_utf8(std::string(kMissingInstallPrefix) + sha256_hex(text));
}

Status check_missing_install_marker_in(const fs::path& installer_data, const fs::path& install_dir) {
    VORPA_TRY(transaction::check_recovery_marker(install_dir));
    VORPA_TRY(transaction::check_recovery_marker(missing_install_dir(installer_data, install_dir)));
    return {};
}

Status check_missing_install_marker(const fs::path& install_dir) {
    VORPA_ASSIGN_OR_RETURN(fs::path installer_data, platform::installer_data_dir());
    return check_missing_install_marker_in(installer_data, install_dir);
}

Status check_install_target(const fs::path& install_dir) {
    VORPA_TRY(validate_install_dir(install_dir));
    VORPA_TRY(check_missing_install_marker(install_dir));
    // A registration that cannot be read stops an install or repair with the store's own
    // error, whatever the directory holds: taken for none, it would call a registered
    // directory foreign and let a first install download everything for nothing.
    VORPA_ASSIGN_OR_RETURN(std::vector<fs::path> registered_installs, read_registered_installs());
    auto type = platform::entry_type_following(install_dir);
    if (!type || *type == EntryType::Missing) return {};

    auto entries = platform::list_directory(install_dir);
    if (!entries) return fail(fmt::format("无法读取安装目录 {}", entries.error().text()));
    bool empty = true;
    for (const auto& entry : *entries) {
        // The updater's lock file stays behind after every transaction; it is no content.
        if (entry.name == kTransactionLockName && entry.type != EntryType::Directory && entry.type != EntryType::Link) continue;
        // Nor is the marker's temporary file of a killed installer; the next transaction removes it.
        if (transaction::is_abandoned_marker_file(entry.name, entry.type)) continue;
        empty = false;
        break;
    }
    if (empty) return {};

    for (const fs::path& registered : registered_installs) {
        if (!platform::same_existing_path(registered, install_dir)) continue;
        VORPA_ASSIGN_OR_RETURN(auto version, platform::installed_app_version(install_dir));
        if (version) return {};
        break;
    }
    return fail("此目录已有其他文件，请选择空目录或已登记的 Vorpa 安装目录");
}

Result<UninstallProgramStatus> check_dir_uninstall_program(const fs::path& install_dir) {
    const fs::path program = install_dir / path_from_utf8(kUninstallProgramName);
    auto entry = platform::entry_metadata(program);
    if (!entry) return fail(fmt::format("无法检查目录卸载程序：{}", entry.error().text()));
    if (entry->type == EntryType::Missing) return UninstallProgramStatus::absent();
    // A directory or a link is never ours; neither is a device or a pipe (a hash would hang on it).
    if (entry->type != EntryType::File) return UninstallProgramStatus::foreign();
    const std::uint64_t size = entry->size;

    auto root = platform::open_registry_key(RegistryHive::CurrentUser, kUninstallRoot, RegistryAccess::Read);
    if (!root) {
        if (root.error().not_found()) return UninstallProgramStatus::foreign();
        return fail(registration_unreadable_message(root.error()));
    }

    auto current = root->open(kUninstallKey, RegistryAccess::Read);
    if (!current && !current.error().not_found()) return fail(registration_unreadable_message(current.error()));
    if (current) {
        auto location = current->query_text("InstallLocation");
        auto registered_digest = current->query_text("UninstallEntrySha256");
        if (location && same_install_dir(path_from_utf8(*location), install_dir) && registered_digest && !registered_digest->empty()) {
            VORPA_ASSIGN_OR_RETURN(std::string digest, platform::hash_file_hex(program));
            if (digest == *registered_digest) return UninstallProgramStatus::ours(size);
        }
    }

    for (std::string_view name : LEGACY_UNINSTALL_KEYS) {
        auto legacy = root->open(name, RegistryAccess::Read);
        if (!legacy) continue;
        auto location = read_install_location(*legacy);
        if (!location || !platform::same_existing_path(*location, install_dir)) continue;
        auto subkeys = legacy->subkeys();
        if (!subkeys || !subkeys->empty()) continue;
        auto started = program_from_uninstall_string(*legacy);
        if (!started || !platform::same_existing_path(*started, program)) continue;
        if (platform::read_product_version(program)) return UninstallProgramStatus::ours(size);
        return UninstallProgramStatus::foreign();
    }
    return UninstallProgramStatus::foreign();
}

Result<bool> program_files_absent(const fs::path& dir) {
    for (std::string_view name : PROGRAM_MARKER_FILES) {
        auto type = platform::entry_type(dir / path_from_utf8(name));
        if (!type) return fail(fmt::format("无法核对旧安装中的 {}，{}", name, type.error().text()));
        if (*type != EntryType::Missing) return false;
    }
    return true;
}

}  // namespace vorpa::deploy
