#pragma once
// Rules for every relative path that comes from outside (ZIP entry names, manifest file names,
// owned-files entries, deletion lists) and the one way to turn such a path into a target below
// an install root: no climbing out, no device names or names Windows silently alters, no
// writing through links, no file that shares its data with another name.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/product.h"
#include "core/result.h"

namespace vorpa::transaction {

namespace fs = std::filesystem;

// Checks a relative path and returns it with "/" separators (a backslash counts as a separator;
// with allow_directory one trailing separator is dropped). Messages: "空更新路径",
// "不安全的更新路径: {}" (the input), "更新包不能修改安装目录事务锁".
Result<std::string> validate_update_path(std::string_view path, bool allow_directory);
// validate_update_path for a file (no trailing separator allowed).
Result<std::string> validate_file_path(std::string_view path);

// The targets one package or deletion list claims: comparison key -> is_directory.
struct UpdateTargetSet {
    std::unordered_map<std::string, bool> claimed;
    // Every proper ancestor key of a claimed key, so that nesting is found without a scan.
    std::unordered_set<std::string> ancestors;
};

// Claims a validated path once. Messages: "重复更新目标（含大小写或更新器别名）: {}",
// "更新文件与目录冲突: {}" (the path).
Status claim_update_target(UpdateTargetSet& set, std::string_view path, bool is_directory);

// root (the canonical install root) joined with a validated relative path, refusing a target
// outside the root, a link on the target or any ancestor, a name below the root that is not the
// existing entry's own ("更新路径与文件实际名称不符: {}", such as a short 8.3 name on Windows), and
// an existing file with more than one hard link.
Result<fs::path> resolve_target(const fs::path& root, const fs::path& relative);
// The same for a relative path given as (UTF-8) text, such as a validated package entry name.
Result<fs::path> resolve_target(const fs::path& root, const std::string& relative);
Result<fs::path> resolve_target(const fs::path& root, const char* relative);

// Fails when a link is at the name ("更新路径包含链接/reparse point: {}"); a missing name passes.
Status reject_reparse_point(const fs::path& path);

}  // namespace vorpa::transaction
