/*
 * Answers questions about the system from /proc, file system calls and the environment: whether a
 * process runs, which programs the current user is running, how much disk space is free and where
 * known folders lie. It also keeps a per-thread count of COM initialisations, which stands in for
 * the real thing. The queries share no state, so each answer is a snapshot that may be outdated
 * once it is returned.
 */
#include "platform/system_info.h"
#include "core/path_text.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <fmt/format.h>

namespace vorpa::platform {
namespace {

thread_local int t_com_initialisations = 0;

// Picks the process directories out of /proc; an empty name is refused, as the loop alone would
// accept it.
bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// An unset, empty or relative value counts as missing, so callers go on to their default or fail.
std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value || *value != '/') return std::nullopt;
    return fs::path(value);
}

OsResult<fs::path> home_dir() {
    if (auto home = absolute_env("HOME")) return *home;
    return fail(os_error_from_code(ENOENT));
}

}  // namespace

OsResult<bool> process_running(std::uint32_t pid) {
    // Beyond pid_t a process cannot exist; kill() would take such a number for a process group.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    // Signal 0 delivers nothing and only checks that the process exists. EPERM also proves that it
    // does, under another user, so the check goes on to its state.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) {
        if (errno == ESRCH) return false;
        if (errno != EPERM) return fail(last_os_error());
    }
    // A zombie has ended; only its exit status waits for its parent. The state follows the
    // command name in parentheses, which may itself hold parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // The process may have ended since the first check, or its stat file may be unreadable; asking
    // kill() again decides between the two.
    if (!stat || !std::getline(stat, line)) return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
    const auto close = line.rfind(')');
    // In "42 (a) b) S 1" the last parenthesis is the one before " S", so the state is two
    // characters further on. A line too short to hold it counts as running, because kill() has
    // found the process.
    if (close == std::string::npos || close + 2 >= line.size()) return true;
    const char state = line[close + 2];
    return state != 'Z' && state != 'X';
}

OsResult<std::vector<ProcessImage>> list_process_images() {
    DIR* proc = ::opendir("/proc");
    if (!proc) return fail(last_os_error());
    const uid_t me = ::geteuid();
    std::vector<ProcessImage> list;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        struct dirent* entry = ::readdir(proc);
        if (!entry) {
            // Saved first, because closedir may change errno.
            int err = errno;
            ::closedir(proc);
            if (err != 0) return fail(os_error_from_code(err));
            return list;
        }
        if (!all_digits(entry->d_name)) continue;
        std::string dir = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me) continue;  // gone, or another user's
        ProcessImage image;
        image.pid = static_cast<std::uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
        std::error_code ec;
        fs::path target = fs::read_symlink(dir + "/exe", ec);
        if (!ec && target.is_absolute()) {
            std::string text = target.string();
            // An image unlinked since the start reads "<path> (deleted)"; it still ran from <path>.
            constexpr std::string_view kDeleted = " (deleted)";
            // stat follows the exe link to the image itself even after it was unlinked. Only a
            // link count of 0 shows that the suffix was added by the kernel; a file really named
            // "tool (deleted)" keeps its full name.
            struct stat exe {};
            if (text.ends_with(kDeleted) && ::stat((dir + "/exe").c_str(), &exe) == 0 && exe.st_nlink == 0)
                text.resize(text.size() - kDeleted.size());
            image.image_path = path_from_utf8(text);
            image.exe_name = image.image_path->filename().string();
        } else {
            continue;  // a process whose image cannot be read has no name to match either
        }
        list.push_back(std::move(image));
    }
}

OsResult<std::uint64_t> available_disk_bytes(const fs::path& dir) {
    struct statvfs vfs {};
    if (::statvfs(dir.c_str(), &vfs) != 0) return fail(last_os_error());
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are
    // widened before multiplying: 2,000,000 blocks of 4096 bytes make 8,192,000,000, which does
    // not fit in 32 bits.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::optional<std::string> volume_name(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
    // Built from the device number in hexadecimal, so directories on the same file system get the
    // same name: device 2049 gives "volume-801".
    return fmt::format("volume-{:x}", static_cast<std::uint64_t>(st.st_dev));
}

// The programs folder is created when missing, so a query can write to disk; the desktop folder is
// only named and may not exist.
OsResult<fs::path> known_folder_location(KnownFolder folder) {
    switch (folder) {
        case KnownFolder::Programs: {
            fs::path data;
            if (auto xdg = absolute_env("XDG_DATA_HOME")) {
                data = *xdg;
            } else {
                auto home = home_dir();
                if (!home) return fail(home.error());
                data = *home / ".local" / "share";
            }
            fs::path programs = data / "applications";
            std::error_code ec;
            fs::create_directories(programs, ec);
            if (ec) return fail(os_error_from_code(ec.value()));
            return programs;
        }
        case KnownFolder::Desktop: {
            if (auto desktop = absolute_env("XDG_DESKTOP_DIR")) return *desktop;
            auto home = home_dir();
            if (!home) return fail(home.error());
            return *home / "Desktop";
        }
    }
    // Reached only by a value that is none of the enumerators.
    return fail(os_error_from_code(EINVAL));
}

OsResult<bool> com_initialize_apartment() {
    // No COM here: keep the per-thread pairing so that guards behave as on Windows.
    ++t_com_initialisations;
    return true;
}

void com_uninitialize() {
    // The count stops at zero, so a call without a matching initialisation changes nothing.
    if (t_com_initialisations > 0) --t_com_initialisations;
}

int com_initialisations_on_this_thread() { return t_com_initialisations; }

}  // namespace vorpa::platform
