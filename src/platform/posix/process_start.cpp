#include "platform/process_start.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/posix/spawn_support.h"

extern char** environ;

namespace vorpa::platform {

namespace posix {

OsResult<pid_t> spawn_program(const std::string& program, const std::vector<std::string>& arguments,
                              const std::filesystem::path* working_dir, bool search_path) {
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(os_error_from_code(rc));
    if (working_dir) {
        if (int rc = posix_spawn_file_actions_addchdir_np(&actions, working_dir->c_str()); rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return fail(os_error_from_code(rc));
        }
    }
    pid_t pid = 0;
    // Every descriptor of the installer is close-on-exec, so the child inherits none of its
    // locks; a missing program or a refused directory comes back as the spawn's error.
    int rc = search_path ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                         : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail(os_error_from_code(rc));
    return pid;
}

void reap_in_background(pid_t pid) {
    // Not waited for by the caller; a watcher collects the exit so no zombie remains.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // Without a watcher the finished child stays a zombie until the installer exits.
    }
}

OsResult<int> wait_for_exit(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) break;
        if (errno != EINTR) return fail(last_os_error());
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace posix

OsResult<void> start_detached_process(const std::filesystem::path& program,
                                      const std::vector<std::string>& arguments,
                                      const std::filesystem::path& working_dir) {
    auto pid = posix::spawn_program(program.string(), arguments, &working_dir, false);
    if (!pid) return fail(pid.error());
    posix::reap_in_background(*pid);
    return {};
}

}  // namespace vorpa::platform
