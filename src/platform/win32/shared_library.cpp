#include "platform/shared_library.h"

#include "platform/win32/win32_support.h"

namespace vorpa::platform {

void* library_function(const char* library, const char* name) {
    if (!library || !*library || !name) return nullptr;
    // From the system folder only: a library of the same name beside the program or in the
    // working directory is never loaded in its place. Never freed, so the addresses stay valid;
    // loading a loaded library again only counts a reference.
    HMODULE module = LoadLibraryExW(win32::wide(library).c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(module, name));
}

}  // namespace vorpa::platform
