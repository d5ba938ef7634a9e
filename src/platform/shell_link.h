#pragma once
// Shell links (.lnk files), shaped after IShellLinkW with IPersistFile: a link is saved to a
// file, and loaded back to read its raw target path.
//
// The POSIX stand-in keeps each link as a small UTF-8 text file, so that a shortcut that "still
// holds exactly what we wrote" can be checked byte for byte:
//
//   [VorpaShortcut]\n
//   Target=<target path>\n
//   Arguments=<arguments>\n
//   WorkingDirectory=<working directory>\n
//   Icon=<icon path>\n
//
// exactly these lines in this order. Inside a value a backslash is written "\\", a line feed
// "\n" and a carriage return "\r"; every other byte stands as it is. An empty value means the
// field is not set.
#include <filesystem>
#include <string>

#include "platform/file.h"

namespace vorpa::platform {

struct ShellLink {
    std::filesystem::path target;             // SetPath / GetPath(SLGP_RAWPATH)
    std::string arguments;                    // SetArguments
    std::filesystem::path working_directory;  // SetWorkingDirectory
    std::filesystem::path icon;               // SetIconLocation

    bool operator==(const ShellLink&) const = default;
};

// IPersistFile::Save with the remember flag: writes the link to file, creating or replacing it.
// Callers report the failure in its HRESULT form.
OsResult<void> save_shell_link(const std::filesystem::path& file, const ShellLink& link);

// IPersistFile::Load (read-only) and the link's fields, the target path raw (environment
// variables not expanded). A file that is not a link is an invalid-data error.
OsResult<ShellLink> load_shell_link(const std::filesystem::path& file);

}  // namespace vorpa::platform
