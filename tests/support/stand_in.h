#pragma once
// Tests of what only the POSIX stand-in has (its registry store files, its text shortcuts), with
// no counterpart in the Windows build, where the system keeps those itself.
#include <gtest/gtest.h>

#ifdef _WIN32
#define VORPA_STAND_IN_ONLY(what) GTEST_SKIP() << "only the POSIX stand-in has " what
#else
#define VORPA_STAND_IN_ONLY(what) \
    do {                          \
    } while (0)
#endif
