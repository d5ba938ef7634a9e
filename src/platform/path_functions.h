#pragma once
// Canonical forms and comparison of directories, some of which may not exist yet.
#include <filesystem>
#include <optional>

namespace vorpa::platform {

// The path itself or its nearest ancestor that exists as a directory (following links);
// none when no ancestor is one (for example a relative path whose first component is missing).
std::optional<std::filesystem::path> nearest_existing_dir(const std::filesystem::path& path);

// The canonical form of an absolute path whose tail may not exist yet: the canonical path of
// the deepest existing ancestor with the missing names appended in order. None for a relative
// path, a path with a ".." component, or any failure other than "not found".
std::optional<std::filesystem::path> canonicalize_allow_missing(const std::filesystem::path& path);

// Whether two existing paths name the same object: their canonical forms compared as Unicode
// lower-case text. False when either cannot be canonicalised.
bool same_existing_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `root` or lies inside it, compared name by name as written: empty names
// (doubled or trailing separators) and "." are skipped, nothing is resolved.
inline bool path_lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto skipped = [](const std::filesystem::path& name) { return name.empty() || name == "."; };
    auto p = path.begin();
    for (const std::filesystem::path& name : root) {
        if (skipped(name)) continue;
        while (p != path.end() && skipped(*p)) ++p;
        if (p == path.end() || *p != name) return false;
        ++p;
    }
    return true;
}

}  // namespace vorpa::platform
