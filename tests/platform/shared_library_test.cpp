#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace vorpa::platform {
namespace {

// A function is found only in a library that loads and exports it; nothing else is an address.
TEST(LibraryFunction, FoundOnlyInALibraryThatLoadsAndExportsIt) {
    struct Case {
        const char* library;
        const char* name;
        bool found;
    };
    for (const Case& c : {Case{"libc.so.6", "getpid", true}, Case{"libc.so.6", "vorpa_no_such_function", false},
                          Case{"libvorpa-no-such-library.so.1", "getpid", false}, Case{"", "getpid", false}}) {
        SCOPED_TRACE(std::string(c.library) + " " + c.name);
        EXPECT_EQ(library_function(c.library, c.name) != nullptr, c.found);
    }
}

TEST(LibraryFunction, TheAddressIsTheLibrarysFunction) {
    using GetPid = pid_t();
    auto* get_pid = reinterpret_cast<GetPid*>(library_function("libc.so.6", "getpid"));
    ASSERT_NE(get_pid, nullptr);
    EXPECT_EQ(get_pid(), ::getpid());
    // Asked again, the same function of the same loaded library.
    EXPECT_EQ(reinterpret_cast<GetPid*>(library_function("libc.so.6", "getpid")), get_pid);
}

}  // namespace
}  // namespace vorpa::platform
