#pragma once
// The permission facts of files that tests compare before and after a change.
#include <filesystem>
#include <optional>
#include <string>

namespace vorpa::test {

// The permission bits of an entry (a link itself, not followed) as decimal text: the mode bits
// (07777) here; on Windows, which has no mode, its attribute bits read-only, hidden, system,
// directory and reparse point, in hexadecimal.
std::string permission_text(const std::filesystem::path& path);

// permission_text of a copy of the file that its owner may write.
std::string writable_copy_permission_text(const std::filesystem::path& source);

// Whether the owner may run the file: its owner execute bit here; none on Windows, where
// nothing but the file's contents make it a program.
std::optional<bool> owner_may_execute(const std::filesystem::path& path);

// Makes at path an entry that blocks whoever opens it for reading (a FIFO). False on Windows,
// where no object that a folder can hold does that (the caller leaves that case out there);
// here a failure fails the test.
bool make_reader_blocking_entry(const std::filesystem::path& path);

}  // namespace vorpa::test
