#pragma once
// Symbolic links that a Windows program under Wine does see as links. Wine 8 makes none through
// CreateSymbolicLinkW (it reports success and creates nothing), but it starts the host's own
// programs and shows a link to a directory that the host's file system holds as a reparse point
// (FILE_ATTRIBUTE_REPARSE_POINT); a link to a file it shows as a plain file. Tests of what the
// installer does with a directory link at a name use these to run under Wine as well.
#include <filesystem>

namespace vorpa::test {

// Makes a symbolic link at `link` to `target`: here and on Windows as make_symlink does; under
// Wine through the host's ln, waiting until Wine shows it as a reparse point (so only a link to
// an existing directory succeeds there). False when no link is there afterwards.
bool make_host_symlink(const std::filesystem::path& target, const std::filesystem::path& link);

// Removes the link that make_host_symlink made at `link` (under Wine through the host's rm, as
// below), leaving its target. False when it is still there afterwards.
bool remove_host_symlink(const std::filesystem::path& link);

// Under Wine: removes the links that make_host_symlink made below dir, through the host's rm
// (Wine itself removes the target of such a link, not the link). TempDir calls it before it
// removes its tree. Elsewhere nothing to do.
void remove_host_symlinks_below(const std::filesystem::path& dir);

}  // namespace vorpa::test

// Makes the link or ends the test with a failure (under Wine too).
#define VORPA_ASSERT_HOST_SYMLINK(target, link)                                             \
    do {                                                                                    \
        if (!::vorpa::test::make_host_symlink((target), (link))) {                          \
            FAIL() << "cannot make a symbolic link";                                        \
        }                                                                                   \
    } while (0)
