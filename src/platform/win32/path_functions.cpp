#include "platform/path_functions.h"

#include <vector>

#include "core/path_text.h"
#include "core/unicode_case.h"
#include "platform/win32/final_path.h"

namespace vorpa::platform {
namespace {

enum class CanonicalError { NotFound, Other };

std::optional<std::filesystem::path> real_path(const std::filesystem::path& path, CanonicalError& error) {
    DWORD code = 0;
    auto canonical = win32::final_path(path, code);
    // A plain file used as a directory is "path not found" as well.
    if (!canonical) error = win32::is_missing_error(code) ? CanonicalError::NotFound : CanonicalError::Other;
    return canonical;
}

bool is_existing_directory(const std::filesystem::path& path) {
    DWORD error = 0;
    win32::UniqueHandle handle = win32::open_for_metadata(path, true, error);
    BY_HANDLE_FILE_INFORMATION info{};
    return handle && GetFileInformationByHandle(handle.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::optional<std::filesystem::path> nearest_existing_dir(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (;;) {
        if (!current.empty() && is_existing_directory(current)) return current;
        std::filesystem::path parent = current.parent_path();
        if (parent.empty() || parent == current) return std::nullopt;
        current = std::move(parent);
    }
}

std::optional<std::filesystem::path> canonicalize_allow_missing(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::filesystem::path existing = path.root_path();
    std::vector<std::filesystem::path> names;
    for (const auto& part : path.relative_path()) {
        if (part == L"..") return std::nullopt;
        if (part.empty() || part == L".") continue;
        names.push_back(part);
    }
    // Walk up from the full path until an ancestor exists; the removed names are re-appended.
    std::size_t kept = names.size();
    for (;;) {
        std::filesystem::path candidate = existing;
        for (std::size_t i = 0; i < kept; ++i) candidate /= names[i];
        CanonicalError error{};
        if (auto canonical = real_path(candidate, error)) {
            for (std::size_t i = kept; i < names.size(); ++i) *canonical /= names[i];
            return canonical;
        }
        if (error != CanonicalError::NotFound || kept == 0) return std::nullopt;
        --kept;
    }
}

bool same_existing_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    CanonicalError error{};
    auto first = real_path(a, error);
    if (!first) return false;
    auto second = real_path(b, error);
    if (!second) return false;
    return unicode_lower(path_to_utf8(*first)) == unicode_lower(path_to_utf8(*second));
}

}  // namespace vorpa::platform
