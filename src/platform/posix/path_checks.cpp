/*
 * Answers questions about paths through realpath, stat and lstat, and removes directory trees,
 * handing failures back as OsResult errors.
 */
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

// A missing component counts as Missing, not as an error, and so does a dangling link, since stat
// follows links.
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

// Compares the last count components, from the end backwards, with the resolved parent plus the
// file name as given. For /x/link/app, with link pointing to /x/real and count 2, app matches,
// then link differs from real: false. Running out of components also gives false.
OsResult<bool> names_itself(const fs::path& path, std::size_t count) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return fail(last_os_error());
    // A name here has no second spelling but a link, which resolves to another path.
    std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(path.parent_path().empty() ? "." : path.parent_path().c_str(), nullptr), &std::free);
    if (!resolved) return fail(last_os_error());
    const fs::path own = fs::path(resolved.get()) / path.filename();
    auto a = path.end(), f = own.end();
    for (std::size_t i = 0; i < count; ++i) {
        if (a == path.begin() || f == own.begin()) return false;
        if (*--a != *--f) return false;
    }
    return true;
}

OsResult<void> remove_directory_all(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) return fail(os_error_from_code(ec.value()));
    return {};
}

}  // namespace vorpa::platform
