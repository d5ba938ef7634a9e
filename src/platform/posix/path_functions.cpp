#include "platform/path_functions.h"

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/unicode_case.h"

namespace vorpa::platform {
namespace {

enum class CanonicalError { NotFound, Other };

// realpath(3): the final path of the existing object, every link resolved.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path, CanonicalError& error) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        // A plain file used as a directory is "path not found" on Windows as well.
        error = (errno == ENOENT || errno == ENOTDIR) ? CanonicalError::NotFound : CanonicalError::Other;
        return std::nullopt;
    }
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

}  // namespace

std::optional<std::filesystem::path> nearest_existing_dir(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (;;) {
        std::error_code ec;
        if (!current.empty() && std::filesystem::is_directory(current, ec)) return current;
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
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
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
    return unicode_lower(first->string()) == unicode_lower(second->string());
}

}  // namespace vorpa::platform
