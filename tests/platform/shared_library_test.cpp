#include "platform/shared_library.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>

namespace vorpa::platform {
namespace {

// A system library and one of its functions that tells the calling process apart.
#ifdef _WIN32
constexpr const char* kSystemLibrary = "kernel32.dll";
constexpr const char* kProcessIdFunction = "GetCurrentProcessId";
constexpr const char* kMissingLibrary = "vorpa-no-such-library.dll";
using ProcessId = DWORD WINAPI();
unsigned long own_process_id() { return GetCurrentProcessId(); }
#else
constexpr const char* kSystemLibrary = "libc.so.6";
constexpr const char* kProcessIdFunction = "getpid";
constexpr const char* kMissingLibrary = "libvorpa-no-such-library.so.1";
using ProcessId = pid_t();
unsigned long own_process_id() { return static_cast<unsigned long>(::getpid()); }
#endif

// A function is found only in a library that loads and exports it; nothing else is an address.
TEST(LibraryFunction, FoundOnlyInALibraryThatLoadsAndExportsIt) {
    struct Case {
        const char* library;
        const char* name;
        bool found;
    };
    for (const Case& c : {Case{kSystemLibrary, kProcessIdFunction, true}, Case{kSystemLibrary, "vorpa_no_such_function", false},
                          Case{kMissingLibrary, kProcessIdFunction, false}, Case{"", kProcessIdFunction, false}}) {
        SCOPED_TRACE(std::string(c.library) + " " + c.name);
        EXPECT_EQ(library_function(c.library, c.name) != nullptr, c.found);
    }
}

TEST(LibraryFunction, TheAddressIsTheLibrarysFunction) {
    auto* process_id = reinterpret_cast<ProcessId*>(library_function(kSystemLibrary, kProcessIdFunction));
    ASSERT_NE(process_id, nullptr);
    EXPECT_EQ(static_cast<unsigned long>(process_id()), own_process_id());
    // Asked again, the same function of the same loaded library.
    EXPECT_EQ(reinterpret_cast<ProcessId*>(library_function(kSystemLibrary, kProcessIdFunction)), process_id);
}

}  // namespace
}  // namespace vorpa::platform
