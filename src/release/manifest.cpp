#include "release/manifest.h"
#include "core/unicode_case.h"
#include "core/product.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/json.h"
#include "core/semver.h"
#include "release/download_url.h"
#include "transaction/package_staging.h"
#include "transaction/path_safety.h"

namespace vorpa::release {
namespace {

// The body is never larger than the download cap; the nesting bound keeps a hostile document
// from exhausting the stack.
constexpr json::Limits kManifestLimits{.max_bytes = 4 * 1024 * 1024, .max_depth = 128, .refuse_duplicate_keys = false};

constexpr std::string_view kManifestFields[] = {"schema_version", "product_id",         "platform",
                                                "version",        "build",              "package_url",
                                                "package_size_bytes", "package_sha256", "files"};
constexpr std::string_view kFileFields[] = {"path", "size_bytes", "sha256"};

// Fills a text field; false when the value is not a string.
bool read_text(const json::Value* value, std::string& out) {
    const std::string* text = json::as_string(*value);
    if (!text) return false;
    out = *text;
    return true;
}

std::optional<std::vector<ReleaseFile>> read_release_file_list(const json::Value& value) {
    if (value.kind != json::Value::Kind::Array) return std::nullopt;
    std::vector<ReleaseFile> files;
    files.reserve(value.items.size());
    for (const json::Value& item : value.items) {
        auto fields = json::record_fields(item, kFileFields);
        if (!fields) return std::nullopt;
        ReleaseFile file;
        auto size = json::as_u64(*(*fields)[1]);
        if (!read_text((*fields)[0], file.path) || !size || !read_text((*fields)[2], file.sha256)) return std::nullopt;
        file.size_bytes = *size;
        files.push_back(std::move(file));
    }
    return files;
}

std::optional<Manifest> decode_manifest(std::string_view body) {
    auto document = json::parse_strict(body, kManifestLimits);
    if (!document) return std::nullopt;
    auto fields = json::record_fields(*document, kManifestFields);
    if (!fields) return std::nullopt;
    const auto& f = *fields;
    Manifest m;
    auto schema = json::as_u32(*f[0]);
    auto build = json::as_u32(*f[4]);
    auto size = json::as_u64(*f[6]);
    if (!schema || !read_text(f[1], m.product_id) || !read_text(f[2], m.platform) || !read_text(f[3], m.version) ||
        !build || !read_text(f[5], m.package_url) || !size || !read_text(f[7], m.package_sha256))
        return std::nullopt;
    auto files = read_release_file_list(*f[8]);
    if (!files) return std::nullopt;
    m.schema_version = *schema;
    m.build = *build;
    m.package_size_bytes = *size;
    m.files = std::move(*files);
    return m;
}

// Whether the path names one of the updater's own files under another spelling than the
// updater's: its pending update (which would block every later repair and uninstall) or a
// protected updater path other than the updater itself.
bool names_updater_file(const std::string& path, const std::string& key) {
    if (key == transaction::kPendingUpdaterKey) return true;
    return path != kUpdaterPath &&
           std::find(std::begin(transaction::kProtectedUpdaterKeys), std::end(transaction::kProtectedUpdaterKeys),
                     key) != std::end(transaction::kProtectedUpdaterKeys);
}

// Whether a component has the form of the short names Windows makes for long ones: an 8.3 name
// (at most eight characters, at most one dot and at most three after it) whose base ends in a
// tilde and decimal digits, as VORPA~1.DAT, PROGRA~1 or the hashed MYC8F2~1.TXT. Windows takes
// such a name for the short name of another entry of the folder when one has it, a user's file
// among them, so no release may carry one, on any system. Other names with a tilde (a~b.png) are
// the release's own; an alias of another shape is refused where an operation finds that the
// entry it reached has another name.
bool short_name_form(std::string_view component) {
    const std::u32string text = decode_utf8_lossy(component);
    const std::size_t dot = text.find(U'.');
    const std::u32string_view base = std::u32string_view(text).substr(0, dot);
    if (dot != std::u32string::npos &&
        (text.find(U'.', dot + 1) != std::u32string::npos || text.size() - dot - 1 > 3))
        return false;
    const std::size_t tilde = base.rfind(U'~');
    if (base.size() > 8 || tilde == std::u32string_view::npos || tilde == 0 || tilde + 1 == base.size())
        return false;
    return std::all_of(base.begin() + static_cast<std::ptrdiff_t>(tilde) + 1, base.end(),
                       [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

bool has_short_name_form(std::string_view path) {
    for (std::size_t start = 0;;) {
        std::size_t slash = path.find('/', start);
        if (short_name_form(path.substr(start, slash == std::string_view::npos ? slash : slash - start))) return true;
        if (slash == std::string_view::npos) return false;
        start = slash + 1;
    }
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<Manifest> parse_release_manifest(std::string_view body) {
    auto decoded = decode_manifest(body);
    if (!decoded) return fail(kManifestFormatError);
    Manifest& m = *decoded;

    if (m.schema_version != 1 || m.product_id != kProductId || m.platform != kPlatform) return fail(kManifestUnsupported);
    if (!parse_semver(m.version) || m.build == 0 || m.package_size_bytes == 0 || !is_sha256_hex(m.package_sha256))
        return fail(kManifestReleaseInvalid);
    if (auto url = validate_download_url(m.package_url); !url.ok()) return fail(url.error());

    // Two paths are one file when their lower-case forms agree, or their upper-case keys, with
    // which the install transaction claims its targets (ß and SS): the Kelvin sign lower-cases to
    // k and the Ohm sign to ω, though neither upper-cases to K or Ω. A release whose paths collide
    // either way is refused before anything is downloaded.
    std::unordered_set<std::string> seen_lower;
    std::unordered_set<std::string> seen_keys;
    for (const ReleaseFile& file : m.files) {
        const std::string key = path_compare_key(file.path);
        bool named_well = file.path == kProgramName || file.path.starts_with("resources/");
        bool entry_ok = named_well && file.path.find('\\') == std::string::npos && is_sha256_hex(file.sha256) &&
                        !names_updater_file(file.path, key) && !has_short_name_form(file.path) &&
                        seen_lower.insert(unicode_lower(file.path)).second && seen_keys.insert(key).second;
        if (!entry_ok) return fail(fmt::format("发布文件条目无效 {}", file.path));
        if (auto valid = transaction::validate_file_path(file.path); !valid.ok()) return fail(valid.error());
    }
    auto listed = [&](std::string_view path) {
        return std::any_of(m.files.begin(), m.files.end(), [&](const ReleaseFile& f) { return f.path == path; });
    };
    if (!listed(kProgramName) || !listed(kUpdaterPath)) return fail(kManifestMissingPrograms);
    return std::move(m);
}

}  // namespace vorpa::release
