#pragma once
// The one file copy of the POSIX stand-in, behind copy_file_replacing and
// copy_file_keeping_attributes.
#include <filesystem>

#include "platform/file.h"

namespace vorpa::platform::posix {

// Copies the bytes of `from` (a link there is followed) to `to`, created or replaced, never
// following a link at `to`. With keep_permissions the target takes the source's permission bits
// (read-only and runnable), as CopyFileExW keeps a file's attributes.
OsResult<void> copy_file(const std::filesystem::path& from, const std::filesystem::path& to, bool keep_permissions);

}  // namespace vorpa::platform::posix
