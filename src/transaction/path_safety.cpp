#include "transaction/path_safety.h"

#include <algorithm>
#include <array>
#include <optional>
#include <fmt/format.h>

#include "core/path_text.h"

#include "core/unicode_case.h"
#include "platform/file.h"
#include "platform/hard_links.h"
#include "platform/path_checks.h"

namespace vorpa::transaction {
namespace {

bool forbidden_char(char32_t c) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'<': case U'>': case U':': case U'"': case U'|': case U'?': case U'*': return true;
        default: return false;
    }
}

bool reserved_stem(std::string_view component) {
    std::string_view text = component.substr(0, component.find('.'));
    // Windows drops blanks and dots at the end of a device stem: "nul .txt" opens the device NUL.
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.remove_suffix(1);
    std::string stem = unicode_upper(text);
    static constexpr std::array<std::string_view, 7> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return true;
    if (stem.size() < 4 || (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0)) return false;
    std::string_view digit = std::string_view(stem).substr(3);
    // One digit 1-9 or superscript one, two, three; 0 and two-digit numbers are ordinary names.
    if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
    return digit == "\u00B9" || digit == "\u00B2" || digit == "\u00B3";
}

bool unsafe_component(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return true;
    if (component.back() == '.' || component.back() == ' ') return true;
    for (char32_t c : decode_utf8_lossy(component))
        if (forbidden_char(c)) return true;
    return reserved_stem(component);
}

}  // namespace

Result<std::string> validate_update_path(std::string_view path, bool allow_directory) {
    std::string normalized(path);
    std::replace(normalized.begin(), normalized.end(), '\\', '/');
    if (allow_directory && !normalized.empty() && normalized.back() == '/') normalized.pop_back();
    if (normalized.empty()) return fail("空更新路径");

    std::string_view rest = normalized;
    for (;;) {
        std::size_t slash = rest.find('/');
        if (unsafe_component(rest.substr(0, slash))) return fail(fmt::format("不安全的更新路径: {}", path));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    if (path_compare_key(normalized) == path_compare_key(kTransactionLockName)) return fail("更新包不能修改安装目录事务锁");
    return normalized;
}

Result<std::string> validate_file_path(std::string_view path) { return validate_update_path(path, false); }

Status claim_update_target(UpdateTargetSet& set, std::string_view path, bool is_directory) {
    std::string key = path_compare_key(path);
    if (set.claimed.count(key)) return fail(fmt::format("重复更新目标（含大小写或更新器别名）: {}", path));
    // A file that an earlier path lies below, or a file above which earlier paths lie.
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1)) {
        auto above = set.claimed.find(key.substr(0, slash));
        if (above != set.claimed.end() && !above->second) return fail(fmt::format("更新文件与目录冲突: {}", path));
    }
    if (!is_directory && set.ancestors.count(key)) return fail(fmt::format("更新文件与目录冲突: {}", path));
    for (std::size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
        set.ancestors.insert(key.substr(0, slash));
    set.claimed.emplace(std::move(key), is_directory);
    return {};
}

namespace {

// What is at the name itself, refusing a link there.
Result<platform::EntryType> entry_without_link(const fs::path& path) {
    auto type = platform::entry_type(path);
    if (!type) return fail(platform::io_error_context(fmt::format("检查路径 {}", path_to_utf8(path)), type.error()));
    if (*type == platform::EntryType::Link)
        return fail(fmt::format("更新路径包含链接/reparse point: {}", path_to_utf8(path)));
    return *type;
}

}  // namespace

Status reject_reparse_point(const fs::path& path) {
    VORPA_TRY(entry_without_link(path));
    return {};
}

Result<fs::path> resolve_target(const fs::path& root, const std::string& relative) {
    return resolve_target(root, path_from_utf8(relative));
}

Result<fs::path> resolve_target(const fs::path& root, const char* relative) {
    return resolve_target(root, path_from_utf8(relative));
}

Result<fs::path> resolve_target(const fs::path& root, const fs::path& relative) {
    fs::path target = root;
    for (const fs::path& component : relative) target /= component;

    // Component-wise: the target keeps every component of the root and never climbs back out.
    auto t = target.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++t) {
        if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator of the root
        if (t == target.end() || *t != *r) return fail("目标超出安装目录");
    }
    std::size_t below_root = 0;  // components of the target below the root
    for (; t != target.end(); ++t, ++below_root)
        if (*t == "..") return fail("目标超出安装目录");

    // The deepest entry of the target's path that exists below the root, with its depth there.
    std::optional<fs::path> deepest;
    std::size_t deepest_depth = 0;
    for (fs::path p = target;; p = p.parent_path()) {
        VORPA_ASSIGN_OR_RETURN(platform::EntryType type, entry_without_link(p));
        if (!deepest && below_root > 0 && type != platform::EntryType::Missing) {
            deepest = p;
            deepest_depth = below_root;
        }
        if (below_root > 0) --below_root;
        if (!p.has_relative_path() || p.parent_path() == p) break;
    }
    // Each name asked for must be the entry's own: on Windows a short 8.3 name (MYLONG~1.TXT)
    // opens the entry of another, long name, such as a user's file beside the program's.
    if (deepest) {
        auto own = platform::names_itself(*deepest, deepest_depth);
        if (!own) return fail(platform::io_error_context(fmt::format("检查路径 {}", path_to_utf8(*deepest)), own.error()));
        if (!*own) return fail(fmt::format("更新路径与文件实际名称不符: {}", path_to_utf8(*deepest)));
    }

    auto type = platform::entry_type_following(target);
    if (type && *type == platform::EntryType::File) {
        auto file = platform::File::open(target, {.access = platform::kAccessRead, .share = platform::kShareAll});
        if (!file) return fail(platform::io_error_context("检查目标文件身份", file.error()));
        VORPA_TRY(platform::ensure_single_hard_link(*file, target));
    }
    return target;
}

}  // namespace vorpa::transaction
