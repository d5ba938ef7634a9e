/*
 * Resolves paths through per_system::final_path and is_existing_directory, so the loops here hold
 * no system-specific code. Both walks start at the full path and drop one trailing name at a time,
 * so the deepest ancestor that resolves wins. An empty optional is the sole sign of failure; the
 * reason for it does not reach the caller.
 */
#include "platform/path_functions.h"

#include <vector>

#include "core/path_text.h"
#include "core/unicode_case.h"
#include "platform/per_system.h"

namespace vorpa::platform {

using per_system::FinalPathError;

std::optional<std::filesystem::path> nearest_existing_dir(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    for (;;) {
        if (!current.empty() && per_system::is_existing_directory(current)) return current;
        std::filesystem::path parent = current.parent_path();
        // The parent of "foo" is empty and the parent of "/" is "/" itself; either ends the walk.
        if (parent.empty() || parent == current) return std::nullopt;
        current = std::move(parent);
    }
}

std::optional<std::filesystem::path> canonicalize_allow_missing(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::filesystem::path existing = path.root_path();
    std::vector<std::filesystem::path> names;
    for (const auto& part : path.relative_path()) {
        // A link before ".." may change which parent it means, so it cannot be dropped by text
        // alone.
        if (part == "..") return std::nullopt;
        if (part.empty() || part == ".") continue;
        names.push_back(part);
    }
    // Walk up from the full path until an ancestor exists; the removed names are re-appended.
    std::size_t kept = names.size();
    // With only /a existing, /a/b/c fails at kept 3 and 2, resolves at 1, and gets b and c back.
    for (;;) {
        std::filesystem::path candidate = existing;
        for (std::size_t i = 0; i < kept; ++i) candidate /= names[i];
        FinalPathError error{};
        if (auto canonical = per_system::final_path(candidate, error)) {
            for (std::size_t i = kept; i < names.size(); ++i) *canonical /= names[i];
            return canonical;
        }
        if (error != FinalPathError::NotFound || kept == 0) return std::nullopt;
        --kept;
    }
}

bool same_existing_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    FinalPathError error{};
    auto first = per_system::final_path(a, error);
    if (!first) return false;
    auto second = per_system::final_path(b, error);
    if (!second) return false;
    return unicode_lower(path_to_utf8(*first)) == unicode_lower(path_to_utf8(*second));
}

}  // namespace vorpa::platform
