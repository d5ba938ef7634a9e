#include "platform/shared_library.h"

#include <dlfcn.h>

namespace vorpa::platform {

void* library_function(const char* library, const char* name) {
    // dlopen takes an empty name for the program itself, which is no library.
    if (!library || !*library || !name) return nullptr;
    // Local: the library's own symbols stay out of the program's global scope. Never closed, so
    // the addresses stay valid; opening an open library again only counts a reference.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    return ::dlsym(handle, name);
}

}  // namespace vorpa::platform
