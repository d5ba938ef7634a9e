#pragma once
// Links and system error numbers for tests that run on Linux and, under Wine, on Windows.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/wine_skips.h"

namespace vorpa::test {

// Makes a symbolic link at `link` to `target` (a directory link when the target is a
// directory). False when no link is there afterwards: Wine 8 reports success and makes none.
bool make_symlink(const std::filesystem::path& target, const std::filesystem::path& link);
// Makes the link for one case of a larger test. False only under Wine, which makes none (the
// caller leaves that case out there, and the test's output says so with the listed reason);
// elsewhere a link that cannot be made fails the test.
bool make_symlink_for_case(const std::filesystem::path& target, const std::filesystem::path& link);
// Makes a second name for an existing file.
bool make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& second_name);

// The short (8.3) name that the system keeps for an existing file or folder beside its own long
// name, such as MYLONG~1.TXT: on Windows the last component of GetShortPathNameW when it differs
// from the name; nothing where the volume keeps no short names, and nothing elsewhere.
std::optional<std::string> short_name(const std::filesystem::path& existing);

// A shell link to target, started in working_directory, as tests compare links: here the bytes
// the stand-in saves (its text form, spelled out so that the form itself is checked); on Windows
// the fields that IShellLinkW reads back from the .lnk (shell_link_contents), since a saved .lnk
// also carries the times of the folders on the way to its target.
std::string shell_link_bytes(const std::filesystem::path& target, const std::filesystem::path& working_directory);
// The bytes of a link file in the form shell_link_bytes gives: unchanged here; on Windows the
// fields read back through IShellLinkW, or the bytes unchanged when they are no link.
std::string shell_link_contents(const std::string& bytes);
// Saves such a link at file.
void write_shell_link(const std::filesystem::path& file, const std::filesystem::path& target,
                      const std::filesystem::path& working_directory);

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
