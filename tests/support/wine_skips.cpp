#include "support/wine_skips.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorpa::test {

bool running_under_wine() {
#ifdef _WIN32
    // Wine's ntdll exports its version; Windows' does not.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

std::string_view wine_skip_reason(std::string_view name) {
    for (const WineSkip& skip : kWineSkips)
        if (skip.name == name) return skip.reason;
    std::abort();  // every skip is listed
}

}  // namespace vorpa::test
