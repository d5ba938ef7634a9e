#pragma once
// Reading the process environment.
#include <optional>
#include <string>
#include <string_view>

namespace vorpa::platform {

// The variable's value when it is set and valid Unicode (UTF-8 here); nothing otherwise.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace vorpa::platform
