#include "platform/environment.h"

#include <cstdlib>

#include "core/unicode_case.h"

namespace vorpa::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    std::string text(value);
    // A lossless round trip through code points means the bytes were valid UTF-8.
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

}  // namespace vorpa::platform
