#pragma once
// Listing a directory (FindFirstFileW / FindNextFileW): names with what each entry is, links
// reported as links and never followed; and the metadata of one entry read the same way.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file.h"

namespace vorpa::platform {

struct DirectoryEntry {
    std::string name;
    EntryType type = EntryType::Other;  // without following a link at the name
};

// Every entry but "." and "..", in the order the system lists them. Fails when the directory
// cannot be opened or an entry cannot be read.
OsResult<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& dir);

struct EntryMetadata {
    EntryType type = EntryType::Missing;
    std::uint64_t size = 0;  // in bytes, for files
};
// What is at a name and its size, without following a link there and without opening it
// (so an exclusive open elsewhere does not stand in the way). Missing when nothing is there.
OsResult<EntryMetadata> entry_metadata(const std::filesystem::path& path);

}  // namespace vorpa::platform
