#pragma once
// Links and system error numbers for tests that run on Linux and, under Wine, on Windows.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/wine_skips.h"

namespace vorpa::test {

// Makes a symbolic link at `link` to `target` (a directory link when the target is a
// directory). False when no link is there afterwards: Wine 8 reports success and makes none.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
// Makes a second name for an existing file.
bool make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& second_name);

// The system's error numbers of the common file failures (errno here, Win32 codes on Windows).
struct OsCodes {
    int not_found;       // a missing file
    int path_not_found;  // a missing directory on the way
    int exists;          // a move or directory creation onto an existing name
    int access_denied;
    int invalid_data;    // the registry's "not text", a file that is not a link
    int not_empty;       // removing a directory that is not empty
};
const OsCodes& os_codes();

}  // namespace vorpa::test

// Makes the symbolic link or ends the test: a failure here, a skip under Wine (which makes none).
#define VORPA_ASSERT_SYMLINK(target, link)                                   \
    do {                                                                     \
        if (!::vorpa::test::make_symlink((target), (link))) {                \
            VORPA_SKIP_UNDER_WINE("symbolic-links");                         \
            FAIL() << "cannot make a symbolic link";                         \
        }                                                                    \
    } while (0)
