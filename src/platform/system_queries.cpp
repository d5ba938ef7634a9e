/*
 * Answers the checks made before the product is touched and turns failures of the lower platform
 * calls into messages for the user. The version path runs from installed_app_version through
 * read_product_version, which fetches the version block and picks a translation, to
 * installed_version_from_text, which yields the semantic version. Space and volume questions first
 * climb to the nearest existing directory, since the path itself may not exist yet. No state is
 * kept between calls, so each answer holds only for the moment it was asked.
 */
#include "platform/system_queries.h"
#include "core/product.h"

#include <array>
#include <fmt/format.h>

#include "core/little_endian.h"
#include "core/path_text.h"
#include "core/unicode_case.h"
#include "platform/path_functions.h"
#include "platform/path_checks.h"
#include "platform/version_resource.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1048576;

bool is_decimal(std::string_view part) {
    if (part.empty()) return false;
    for (char c : part)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string describe_exit_check_error(const OsError& error) {
    return fmt::format("无法核对 Vorpa 是否已退出 {}", error.hresult_text());
}

Status ensure_app_not_running(const fs::path& install_dir) {
    const fs::path product = install_dir / path_from_utf8(kProgramName);
    const fs::path updater = install_dir / "resources" / "update" / "update.exe";
    auto processes = list_process_images();
    if (!processes) return fail(describe_exit_check_error(processes.error()));
    for (const ProcessImage& p : *processes) {
        // The image name picks which of the two paths to compare with, so a process with another
        // name costs no path comparison. A matching name alone proves nothing: a vorpa.exe running
        // from another directory passes.
        const fs::path* wanted = nullptr;
        if (equals_ignoring_ascii_case(p.exe_name, kProgramName)) wanted = &product;
        else if (equals_ignoring_ascii_case(p.exe_name, "update.exe")) wanted = &updater;
        if (!wanted || !p.image_path) continue;
        if (same_existing_path(*p.image_path, *wanted)) return fail(std::string(kAppRunningMessage));
    }
    return {};
}

Result<std::string> product_version_from_block(std::string_view block) {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> candidates;
    // The translation table is binary, so its length counts bytes and the element size is 1. Each
    // pair takes four bytes, language first; a table of 10 bytes gives two pairs and its last two
    // bytes are ignored.
    if (auto table = query_version_value(block, "\\VarFileInfo\\Translation", 1)) {
        for (std::size_t at = 0; at + 4 <= table->size(); at += 4) candidates.emplace_back(le16(*table, at), le16(*table, at + 2));
    }
    // The fixed pairs come after the file's own, so they matter only when none of those gives a
    // version. A pair that appears twice is merely looked up again.
    candidates.emplace_back(0x0409, 0x04B0);
    candidates.emplace_back(0x0409, 0x04E4);
    candidates.emplace_back(0x0409, 0x0000);
    for (const auto& [language, code_page] : candidates) {
        // Language 0x0409 with code page 0x04B0 becomes "\StringFileInfo\040904b0". The lookup
        // folds letter case, so a block that stores "040904B0" matches too.
        std::string prefix = fmt::format("\\StringFileInfo\\{:04x}{:04x}", language, code_page);
        auto name = query_version_string(block, prefix + "\\ProductName");
        if (!name || !equals_ignoring_ascii_case(*name, kDisplayName)) continue;
        auto version = query_version_string(block, prefix + "\\ProductVersion");
        // A translation with the right product name but no version does not end the search; the
        // next candidate is tried.
        if (version) return std::move(*version);
    }
    return fail(std::string(kNoVerifiableVersionMessage));
}

Result<std::string> read_product_version(const fs::path& file) {
    auto block = read_file_version_block(file);
    if (!block) return fail(fmt::format("{} ({})", kNoVerifiableVersionMessage, block.error().hresult_text()));
    if (!*block) return fail(std::string(kNoVerifiableVersionMessage));
    return product_version_from_block(**block);
}

Result<SemVer> installed_version_from_text(std::string_view product_version) {
    std::string text = trim_white_space(product_version);
    // "1.4.2.0" is a file-version style text: drop the fourth number. Only all-numeric texts
    // are cut, so that a pre-release such as 1.4.2-rc.1 keeps its whole label.
    std::array<std::string_view, 5> parts{};
    std::size_t count = 0, start = 0;
    std::string_view view = text;
    for (;;) {
        // Parts past the fifth are counted but not stored, so "1.4.2.0.7" ends with a count of 5
        // and is left uncut. The stored parts are views into text and must not be used once it is
        // shortened.
        std::size_t dot = view.find('.', start);
        if (count < parts.size()) parts[count] = view.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        ++count;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count == 4 && is_decimal(parts[0]) && is_decimal(parts[1]) && is_decimal(parts[2]) && is_decimal(parts[3]))
        text.resize(text.rfind('.'));
    auto version = parse_semver(text);
    if (!version) return fail("无法读取已安装的 Vorpa 版本");
    return std::move(*version);
}

Result<std::optional<SemVer>> installed_app_version(const fs::path& install_dir) {
    const fs::path program = install_dir / path_from_utf8(kProgramName);
    auto type = entry_type_following(program);
    // A failed lookup counts as not installed, the same as a missing file. Once the program file
    // exists, an unreadable version is an error instead.
    if (!type || *type != EntryType::File) return std::optional<SemVer>();
    VORPA_ASSIGN_OR_RETURN(std::string text, read_product_version(program));
    VORPA_ASSIGN_OR_RETURN(SemVer version, installed_version_from_text(text));
    return std::optional<SemVer>(std::move(version));
}

Status check_space(std::uint64_t available, std::uint64_t required) {
    if (available >= required) return {};
    // Rounds up without adding to required first, which could overflow near the 64-bit limit.
    // 1048577 bytes give 1 and a remainder of 1, so 2 MiB are reported.
    std::uint64_t mib = required / kMiB + (required % kMiB != 0 ? 1 : 0);
    return fail(fmt::format("磁盘空间不足，预计需要 {} MiB", mib));
}

Status ensure_free_space(const fs::path& path, std::uint64_t required) {
    auto dir = nearest_existing_dir(path);
    if (!dir) return fail("无法定位目标磁盘");
    auto available = available_disk_bytes(*dir);
    if (!available) return fail(fmt::format("无法读取磁盘空间 {}", available.error().hresult_text()));
    return check_space(*available, required);
}

std::optional<std::string> volume_identity(const fs::path& path) {
    auto dir = nearest_existing_dir(path);
    if (!dir) return std::nullopt;
    auto name = volume_name(*dir);
    if (!name) return std::nullopt;
    return unicode_lower(*name);
}

Result<fs::path> known_folder_path(KnownFolder folder, std::string_view message) {
    auto location = known_folder_location(folder);
    if (!location) return fail(fmt::format("{} {}", message, location.error().hresult_text()));
    auto type = entry_type_following(*location);
    // The system call succeeded here, so there is no error code to append and the message stands
    // alone.
    if (!location->is_absolute() || !type || *type != EntryType::Directory) return fail(std::string(message));
    return std::move(*location);
}

Result<fs::path> start_menu_shortcut_path() {
    VORPA_ASSIGN_OR_RETURN(fs::path programs, known_folder_path(KnownFolder::Programs, "无法定位当前用户的开始菜单"));
    return programs / path_from_utf8("柏舟AI.lnk");
}

Result<ComApartment, OsError> init_com_apartment() {
    auto initialised = com_initialize_apartment();
    if (!initialised) return fail(initialised.error());
    // A thread that already runs another model still gets a guard, one holding false, whose
    // destructor leaves COM alone.
    return ComApartment(*initialised);
}

}  // namespace vorpa::platform
