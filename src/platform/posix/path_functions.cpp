#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/per_system.h"

namespace vorpa::platform::per_system {

// realpath(3): the final path of the existing object, every link resolved.
std::optional<std::filesystem::path> final_path(const std::filesystem::path& path, FinalPathError& error) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) {
        // A plain file used as a directory is "path not found" on Windows as well.
        error = (errno == ENOENT || errno == ENOTDIR) ? FinalPathError::NotFound : FinalPathError::Other;
        return std::nullopt;
    }
    std::filesystem::path result(resolved);
    std::free(resolved);
    return result;
}

bool is_existing_directory(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace vorpa::platform::per_system
