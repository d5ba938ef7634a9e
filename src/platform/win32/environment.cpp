/*
 * Reads an environment variable as UTF-8, growing the buffer until the value fits. An unset
 * variable gives no value, a set but empty one gives an empty string.
 */
#include "platform/environment.h"

#include "core/utf16.h"
#include "platform/win32/win32_support.h"

namespace vorpa::platform {

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = win32::wide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        // A length of 0 is told apart by the last error alone, so a stale "not found" must be
        // cleared first.
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // On success the length excludes the NUL; when the buffer is too small it includes it. A
        // 300-unit value first returns 301, then 300 in the resized buffer.
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.resize(length);
    }
    // Valid Unicode only: an unpaired surrogate means the value cannot be read as text.
    return utf16_to_utf8_strict(std::u16string(value.begin(), value.end()));
}

}  // namespace vorpa::platform
