#pragma once
// Uniquely named temporary directories: "{prefix}-{process id}-{nanoseconds since 1970}".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file.h"

namespace vorpa::platform {

// "{prefix}{process id}-{nanoseconds since 1970}" with the time read now: a name no other start
// picks (the prefix carries its own separator). "second time provided was later than self" for
// a clock before 1970.
Result<std::string> unique_name(std::string_view prefix);

// Creates the unique name inside parent, non-recursively: the parent must exist and a name
// that is already taken is an error, never reused. Messages: "second time provided was later
// than self" for a clock before 1970; "创建安装任务目录失败 {system error}".
Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent, std::string_view prefix);

// The process id of a name exactly as unique_name(prefix) makes it: the prefix, the process id
// and the nanoseconds in decimal without sign or leading zeros, joined by "-", and nothing else
// (no other letter case). None for any other name.
std::optional<std::uint32_t> unique_name_process(std::string_view name, std::string_view prefix);

// Whether the name is one that unique_name(prefix) made in a process that no longer runs: the
// leftover of a killed process, which nobody will finish or remove. A process that runs under
// that id, or any doubt (the process cannot be looked up), keeps the name in use.
bool made_by_ended_process(std::string_view name, std::string_view prefix);

// What killed processes left in parent: the entries of the given type whose names
// made_by_ended_process accepts. The type is read without following a link at the name, so a
// link of such a name is never taken for a directory or a file. Nothing when parent cannot be
// listed.
std::vector<std::filesystem::path> left_by_ended_processes(const std::filesystem::path& parent, std::string_view prefix,
                                                           EntryType type);

}  // namespace vorpa::platform
