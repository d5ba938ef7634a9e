/*
 * Reads one environment variable as UTF-8, growing its buffer until the value fits.
 */
#include "core/environment_text.h"

#include <windows.h>

#include "core/utf16.h"

namespace vorpa {

std::optional<std::string> environment_text(std::string_view name) {
    const std::u16string wide_name = utf8_to_utf16(name);
    const auto* n = reinterpret_cast<const wchar_t*>(wide_name.c_str());
    std::u16string value(256, u'\0');
    for (;;) {
        // A returned length of 0 is ambiguous, so any older error code is cleared before the call.
        SetLastError(ERROR_SUCCESS);
        DWORD length = GetEnvironmentVariableW(n, reinterpret_cast<wchar_t*>(value.data()), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set and empty
        }
        if (length < value.size()) {
            value.resize(length);
            return utf16_to_utf8_lossy(value);
        }
        // A 300-unit value reports 301; the call is repeated in a loop because the value may have
        // grown meanwhile.
        value.resize(length);  // the size needed, terminating NUL included
    }
}

}  // namespace vorpa
