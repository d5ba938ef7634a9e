#pragma once
// Reading one variable of the process environment as text.
#include <optional>
#include <string>
#include <string_view>

namespace vorpa {

// The variable's value as UTF-8 text: the bytes as they are here; on Windows the system's
// UTF-16 value (never the C runtime's ANSI copy), an unpaired surrogate giving U+FFFD. Nothing
// when the variable is not set; an empty value is a value.
std::optional<std::string> environment_text(std::string_view name);

}  // namespace vorpa
