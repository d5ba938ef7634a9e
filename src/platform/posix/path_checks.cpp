#include "platform/path_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace vorpa::platform {

OsResult<fs::path> canonical_path(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return fail(last_os_error());
    return fs::path(resolved.get());
}

OsResult<EntryType> entry_type_following(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return EntryType::Missing;
        return fail(last_os_error());
    }
    if (S_ISDIR(st.st_mode)) return EntryType::Directory;
    if (S_ISREG(st.st_mode)) return EntryType::File;
    return EntryType::Other;
}

OsResult<void> remove_directory_all(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(os_error_from_code(ec.value()));
    return {};
}

}  // namespace vorpa::platform
