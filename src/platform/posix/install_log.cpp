#include "platform/install_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/data_dirs.h"

namespace vorpa::platform {

void append_install_log(std::string_view message) {
    auto dir = installer_data_dir();
    if (!dir) return;
    std::string line = install_log_line(log_timestamp(local_time(), system_now()), message);
    // Neither the data directory nor the log is followed when it is a link, and a log with a
    // second name is left alone: the lines would land in the file that the link or the other
    // name stands for. The log is opened inside the directory that was checked.
    int dir_fd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return;
    // Append mode and a single write per line: lines from threads and other processes never
    // interleave. Non-blocking, so that a pipe at the name cannot hold the caller.
    int fd = ::openat(dir_fd, "install.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    ::close(dir_fd);
    if (fd < 0) return;
    struct stat st {};
    // Share mode as every other open: refused only while someone holds the file exclusively.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && ::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ssize_t written = ::write(fd, line.data(), line.size());
        (void)written;
    }
    ::close(fd);
}

}  // namespace vorpa::platform
