/*
 * Writes and reads the owned-files list and replaces the maintenance copy of the installer. The
 * list travels from a merge of earlier and released paths to compact JSON, and is checked strictly
 * when it is read back, so one bad entry rejects the whole list. The maintenance copy is staged in
 * a job directory first and then renamed onto its target, so the old copy stays in place until a
 * complete new one exists. Failures come back as messages for the user, and a failed replacement
 * is also logged.
 */
#include "core/path_text.h"
#include "deploy/registration_writer.h"
#include "platform/file_contents.h"
#include "core/product.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"
#include "core/json_text.h"
#include "core/unicode_case.h"
#include "deploy/target_checks.h"
#include "platform/data_dirs.h"
#include "platform/file.h"
#include "platform/file_attributes.h"
#include "platform/guarded_delete.h"
#include "platform/install_log.h"
#include "platform/job_dir.h"
#include "platform/maintenance_program.h"
#include "platform/path_functions.h"
#include "transaction/path_safety.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;
using platform::OsError;
using platform::RegistryKey;

constexpr std::string_view kCorruptOwnedList = "安装文件登记已损坏";

// Decides which paths the owned-files list may name. The comparison is exact, so "resources/a"
// passes and "Resources/a" does not. The prefix test says nothing about the rest of the path,
// which is why read_install_ownership also runs validate_file_path on each entry.
bool is_program_path(std::string_view path) {
    return path == kProgramName || path == "full_hashes.json" || path == "patch_manifest.json" ||
           path.starts_with("resources/");
}

fs::path named(const fs::path& dir, std::string_view name) { return dir / path_from_utf8(name); }

// Steps 5 to 9 of the maintenance copy: stage the running installer and rename it onto the
// target, clearing a read-only target for one retry.
Status stage_and_replace(const fs::path& installer, const fs::path& staged, const fs::path& target) {
    // Only the staged file is written here; a failure up to the rename leaves the target as it
    // was.
    auto copied = platform::copy_file_keeping_attributes(installer, staged);
    if (!copied) return fail(fmt::format("无法暂存维护程序 {}", copied.error().text()));
    auto staged_attributes = platform::file_attributes(staged, true);
    if (!staged_attributes) return fail(fmt::format("无法检查暂存维护程序 {}", staged_attributes.error().text()));
    if (*staged_attributes & platform::kFileAttributeReadOnly) {
        // The new copy must not carry the attribute that would block the next replacement.
        auto cleared = platform::set_read_only_attribute(staged, false);
        if (!cleared) return fail(fmt::format("无法清除暂存维护程序的只读属性 {}", cleared.error().text()));
    }

    auto renamed = platform::rename_replace(staged, target);
    if (renamed) return {};
    const OsError& first = renamed.error();
    auto target_attributes = platform::file_attributes(target, false);
    // A retry makes sense only when access was denied and the target is known to be read-only. Any
    // other cause, or attributes that cannot be read, reports the first error.
    const bool retry = first.kind == OsError::Kind::AccessDenied && target_attributes &&
                       (*target_attributes & platform::kFileAttributeReadOnly);
    if (!retry) return fail(fmt::format("无法保存维护程序 {}", first.text()));

    {
        // The inner block ends the life of old_copy before the second rename, so that this open
        // file does not stand in the way of replacing it.
        VORPA_ASSIGN_OR_RETURN(auto old_copy, platform::open_maintenance_program(target));
        auto info = old_copy.info();
        if (!info) return fail(fmt::format("无法读取维护程序属性 {}", info.error().text()));
        auto cleared = old_copy.set_read_only(false);
        if (!cleared) return fail(fmt::format("无法临时清除旧维护程序的只读属性 {}", cleared.error().text()));
    }
    auto second = platform::rename_replace(staged, target);
    // The old copy has been replaced, so its read-only attribute needs no restoring.
    if (second) return {};

    // Put the old copy's attribute back before reporting.
    auto reopened = platform::open_maintenance_program(target);
    if (!reopened)
        return fail(fmt::format("无法保存维护程序 {}，恢复旧维护程序属性失败 {}", second.error().text(), reopened.error()));
    auto restored = reopened->set_read_only(true);
    // Both errors go into one message, because the old copy is now left without its read-only
    // attribute.
    if (!restored)
        return fail(fmt::format("无法保存维护程序 {}，恢复旧维护程序属性失败 {}", second.error().text(),
                                restored.error().text()));
    return fail(fmt::format("无法保存维护程序 {}", second.error().text()));
}

}  // namespace

// Strings go through append_json_string, so quotes and backslashes in a path cannot break the
// document. With no paths the last field is an empty array.
std::string install_ownership_json(const InstallOwnership& ownership) {
    std::string out = "{\"product_id\":";
    json::append_json_string(out, ownership.product_id);
    out += ",\"version\":";
    json::append_json_string(out, ownership.version);
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < ownership.paths.size(); ++i) {
        if (i) out += ',';
        json::append_json_string(out, ownership.paths[i]);
    }
    out += "]}";
    return out;
}

// With earlier paths "resources/old" and "Resources/a" and a release holding "resources/a", the
// result is "resources/old", "resources/a": the release's spelling wins. Paths that the release no
// longer has stay listed. A path repeated in the manifest ends up once, at its last position,
// since each round also erases what an earlier round added.
std::vector<std::string> merge_owned_paths(std::vector<std::string> earlier, const Manifest& manifest) {
    for (const ReleaseFile& file : manifest.files) {
        std::erase_if(earlier, [&](const std::string& listed) { return equals_ignoring_ascii_case(listed, file.path); });
        earlier.push_back(file.path);
    }
    return earlier;
}

Result<std::vector<std::string>> read_install_ownership(std::string_view bytes) {
    // Unknown keys are ignored whatever they hold, repeated ones included; the three fields
    // themselves must each occur once.
    json::Limits limits;
    // The size limit is raised to the input's own length, so a long list is not refused for its
    // size alone.
    limits.max_bytes = std::max<std::size_t>(bytes.size(), limits.max_bytes);
    limits.refuse_duplicate_keys = false;
    auto document = json::parse_strict(bytes, limits);
    if (!document) return fail(std::string(kCorruptOwnedList));
    static constexpr std::string_view kFields[] = {"product_id", "version", "paths"};
    auto fields = json::record_fields(*document, kFields);
    if (!fields) return fail(std::string(kCorruptOwnedList));
    // The indexes follow the order of kFields: 0 is product_id, 1 is version, 2 is paths.
    const std::string* product_id = json::as_string(*(*fields)[0]);
    const std::string* version = json::as_string(*(*fields)[1]);
    const json::Value& paths_value = *(*fields)[2];
    // The version must be a string, but its value is neither checked nor returned.
    if (!product_id || !version || paths_value.kind != json::Value::Kind::Array) return fail(std::string(kCorruptOwnedList));
    std::vector<std::string> paths;
    for (const json::Value& item : paths_value.items) {
        const std::string* path = json::as_string(item);
        if (!path) return fail(std::string(kCorruptOwnedList));
        paths.push_back(*path);
    }

    // The shape of the whole document is checked before its meaning, so a damaged list is reported
    // as damaged even if it also names another product.
    if (*product_id != kProductId) return fail("安装登记的产品标识不符");
    for (const std::string& path : paths) {
        if (!is_program_path(path)) return fail("安装登记包含非程序文件");
        VORPA_TRY(transaction::validate_file_path(path));
    }
    return paths;
}

Result<fs::path> replace_maintenance_copy() {
    VORPA_ASSIGN_OR_RETURN(auto data_dir, platform::installer_data_dir());
    const fs::path target = named(data_dir, kMaintenanceProgramName);
    auto installer = platform::current_executable_path();
    if (!installer) return fail(fmt::format("无法定位维护程序 {}", installer.error().text()));
    // A repair started from the maintenance copy itself keeps it as it is.
    if (platform::same_existing_path(*installer, target)) return target;

    VORPA_ASSIGN_OR_RETURN(auto job, platform::create_job_dir());
    const fs::path staged = job / path_from_utf8(kStagedMaintenanceName);
    auto replaced = stage_and_replace(*installer, staged, target);
    if (!replaced) {
        // The log line uses the error text before the return below moves it out, and records the
        // attributes of both files as the failed attempt left them.
        platform::append_install_log(fmt::format("替换维护程序失败 {}，暂存文件属性 {}，目标文件属性 {}", replaced.error(),
                                                 platform::describe_file_attributes(staged),
                                                 platform::describe_file_attributes(target)));
        return fail(std::move(replaced).error());
    }
    return target;
}

platform::OsResult<void> delete_uninstall_key(const RegistryKey& uninstall_root) {
    return uninstall_root.delete_subkey(kUninstallKey);
}

}  // namespace vorpa::deploy
