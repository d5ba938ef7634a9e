/*
 * Looks a variable up with getenv; an unset one gives nullopt, an empty one an empty string.
 */
#include "core/environment_text.h"

#include <cstdlib>

namespace vorpa {

std::optional<std::string> environment_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace vorpa
