#include "support/links.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vorpa::test {

namespace fs = std::filesystem;

bool make_symlink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
#ifdef _WIN32
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode)
    if (fs::is_directory(target, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
#else
    if (::symlink(target.c_str(), link.c_str()) != 0) return false;
#endif
    return fs::is_symlink(link, ec);
}

bool make_hard_link(const fs::path& existing, const fs::path& second_name) {
    std::error_code ec;
    fs::create_hard_link(existing, second_name, ec);
    return !ec;
}

const OsCodes& os_codes() {
#ifdef _WIN32
    static const OsCodes codes{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ALREADY_EXISTS, ERROR_ACCESS_DENIED,
                               ERROR_INVALID_DATA, ERROR_DIR_NOT_EMPTY};
#else
    static const OsCodes codes{ENOENT, ENOENT, EEXIST, EACCES, EINVAL, ENOTEMPTY};
#endif
    return codes;
}

}  // namespace vorpa::test
