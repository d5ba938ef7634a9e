#include "platform/install_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/data_dirs.h"

namespace vorpa::platform {

void append_install_log(std::string_view message) {
    auto dir = installer_data_dir();
    if (!dir) return;
    std::string line = install_log_line(log_timestamp(local_time(), system_now()), message);
    // Append mode and a single write per line: lines from threads and other processes never interleave.
    int fd = ::open((*dir / "install.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return;
    // Share mode as every other open: refused only while someone holds the file exclusively.
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
        ssize_t written = ::write(fd, line.data(), line.size());
        (void)written;
    }
    ::close(fd);
}

}  // namespace vorpa::platform
