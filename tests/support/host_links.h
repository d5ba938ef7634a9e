#pragma once
// Symbolic links that a Windows program under Wine does see as links. Wine 8 makes none through
// CreateSymbolicLinkW (it reports success and creates nothing), but it starts the host's own
// programs and shows a link that the host's file system holds as a reparse point
// (FILE_ATTRIBUTE_REPARSE_POINT). Tests of what the installer does with a link at a name use
// these to run under Wine as well.
#include <filesystem>

namespace vorpa::test {

// Makes a symbolic link at `link` to `target`: here and on Windows as make_symlink does; under
// Wine through the host's ln, waiting until Wine shows it as a reparse point. False when no
// link is there afterwards.
bool make_host_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace vorpa::test

// Makes the link or ends the test with a failure (under Wine too).
#define VORPA_ASSERT_HOST_SYMLINK(target, link)                                             \
    do {                                                                                    \
        if (!::vorpa::test::make_host_symlink((target), (link))) {                          \
            FAIL() << "cannot make a symbolic link";                                        \
        }                                                                                   \
    } while (0)
