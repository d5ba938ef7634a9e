#pragma once
// Libraries loaded when first needed rather than with the program: a library that only some runs
// use (the HTTPS stack, needed by downloads alone) then costs nothing at start-up.

namespace vorpa::platform {

// The address of the exported function `name` of the system library `library` (LoadLibraryW and
// GetProcAddress), loading the library on the first call and keeping it for the life of the
// process; null when the library cannot be loaded or has no such function. The stand-in opens
// the library by its file name through the dynamic loader's search (dlopen, dlsym).
void* library_function(const char* library, const char* name);

}  // namespace vorpa::platform
