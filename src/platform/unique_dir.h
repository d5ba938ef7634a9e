#pragma once
// Uniquely named temporary directories: "{prefix}-{process id}-{nanoseconds since 1970}".
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vorpa::platform {

// "{prefix}{process id}-{nanoseconds since 1970}" with the time read now: a name no other start
// picks (the prefix carries its own separator). "second time provided was later than self" for
// a clock before 1970.
Result<std::string> unique_name(std::string_view prefix);

// Creates the unique name inside parent, non-recursively: the parent must exist and a name
// that is already taken is an error, never reused. Messages: "second time provided was later
// than self" for a clock before 1970; "创建安装任务目录失败 {system error}".
Result<std::filesystem::path> create_unique_dir(const std::filesystem::path& parent, std::string_view prefix);

}  // namespace vorpa::platform
