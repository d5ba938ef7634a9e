/*
 * Makes symbolic links, hard links and shell links for tests, and turns shell links into text that
 * can be compared, with separate Windows and POSIX branches where the systems differ. make_symlink
 * reports only whether a link is there, and make_symlink_for_case decides whether its false is a
 * test failure or a case left out. On Windows the expected text and the text read back from a
 * saved link both go through link_fields, so comparing them is a plain string comparison.
 */
#include "support/links.h"

#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "core/path_text.h"
#include "platform/shell_link.h"
#include "platform/system_queries.h"
#include "support/temp_dir.h"

namespace vorpa::test {

namespace fs = std::filesystem;

bool make_symlink(const fs::path& target, const fs::path& link) {
    std::error_code ec;
#ifdef _WIN32
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode)
    // Windows fixes the kind of link when it is made, so the target is looked up first; a missing
    // target, or one that cannot be examined, gets a file link.
    if (fs::is_directory(target, ec)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    // CreateSymbolicLinkW takes the link first and the target second, the reverse of symlink
    // below.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), flags)) return false;
#else
    if (::symlink(target.c_str(), link.c_str()) != 0) return false;
#endif
    // The answer comes from the file system, not from the call above. is_symlink looks at the link
    // itself, so a link whose target is missing still counts.
    return fs::is_symlink(link, ec);
}

bool make_symlink_for_case(const fs::path& target, const fs::path& link) {
    if (make_symlink(target, link)) return true;
    if (!running_under_wine()) {
        // ADD_FAILURE records the failure without leaving the function, so the caller still gets
        // false and must skip the case.
        ADD_FAILURE() << "cannot make a symbolic link at " << path_to_utf8(link);
        return false;
    }
    // The case left out is said in the test's output, with the listed reason.
    std::cout << "a case with a link at " << path_to_utf8(link)
              << " is left out under Wine: " << wine_skip_reason("symbolic-links") << std::endl;
    return false;
}

bool make_hard_link(const fs::path& existing, const fs::path& second_name) {
    std::error_code ec;
    fs::create_hard_link(existing, second_name, ec);
    return !ec;
}

std::optional<std::string> short_name(const fs::path& existing) {
#ifdef _WIN32
    const std::wstring long_path = existing.wstring();
    // With no buffer the call returns the size needed including the terminating null; on success
    // the second call returns the length without it. A result of 16 and then 15 is thus a success,
    // while a second result of 16 or more means the path no longer fits.
    DWORD length = GetShortPathNameW(long_path.c_str(), nullptr, 0);
    if (length == 0) return std::nullopt;
    std::wstring buffer(length, L'\0');
    length = GetShortPathNameW(long_path.c_str(), buffer.data(), length);
    if (length == 0 || length >= buffer.size()) return std::nullopt;
    buffer.resize(length);
    fs::path name = fs::path(buffer).filename();
    // A component that has no separate short form comes back unchanged, which counts as no short
    // name.
    if (name.empty() || name == existing.filename()) return std::nullopt;
    return path_to_utf8(name);
#else
    (void)existing;
    return std::nullopt;
#endif
}

void write_shell_link(const fs::path& file, const fs::path& target, const fs::path& working_directory) {
#ifdef _WIN32
    // The apartment has to stay alive until the link is saved, so it is held in a local variable
    // although nothing reads it later.
    auto apartment = platform::init_com_apartment();
    if (!apartment) throw std::runtime_error("no COM apartment");
    platform::ShellLink link;
    link.target = target;
    link.working_directory = working_directory;
    auto saved = platform::save_shell_link(file, link);
    if (!saved) throw std::runtime_error("cannot save a shell link: " + saved.error().text());
#else
    write_file(file, shell_link_bytes(target, working_directory));
#endif
}

#ifdef _WIN32
namespace {

std::string link_fields(const platform::ShellLink& link) {
    return "Target=" + path_to_utf8(link.target) + "\nArguments=" + link.arguments +
           "\nWorkingDirectory=" + path_to_utf8(link.working_directory) + "\nIcon=" + path_to_utf8(link.icon) + "\n";
}

}  // namespace
#endif

std::string shell_link_contents(const std::string& bytes) {
#ifdef _WIN32
    TempDir dir;
    // The loader takes a path, so the bytes go through a file in a directory of their own.
    write_file(dir / "link.lnk", bytes);
    auto apartment = platform::init_com_apartment();
    if (!apartment) throw std::runtime_error("no COM apartment");
    auto loaded = platform::load_shell_link(dir / "link.lnk");
    return loaded ? link_fields(*loaded) : bytes;
#else
    return bytes;
#endif
}

std::string shell_link_bytes(const fs::path& target, const fs::path& working_directory) {
#ifdef _WIN32
    platform::ShellLink link;
    link.target = target;
    link.working_directory = working_directory;
    return link_fields(link);
#else
    return "[VorpaShortcut]\nTarget=" + path_to_utf8(target) + "\nArguments=\nWorkingDirectory=" +
           path_to_utf8(working_directory) + "\nIcon=\n";
#endif
}

const OsCodes& os_codes() {
#ifdef _WIN32
    static const OsCodes codes{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ALREADY_EXISTS, ERROR_ACCESS_DENIED,
                               ERROR_INVALID_DATA, ERROR_DIR_NOT_EMPTY};
#else
    // errno has one code for a missing file and a missing directory, so the first two fields are
    // equal here and only Windows tells the two cases apart.
    static const OsCodes codes{ENOENT, ENOENT, EEXIST, EACCES, EINVAL, ENOTEMPTY};
#endif
    return codes;
}

}  // namespace vorpa::test
