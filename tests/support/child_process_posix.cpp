/*
 * Starts and ends child processes with fork and execve, with file descriptors as the pipe ends.
 * The parent makes both pipes and a complete environment, forks, and keeps one end of each pipe;
 * the child finds the numbers of its own two ends in environment variables. Waiting closes the
 * release pipe first, so a child blocked on it can finish before waitpid collects it.
 */
#include "support/child_process.h"

#ifndef _WIN32  // child_process_win32.cpp on Windows
#include "support/child_process_ends.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace vorpa::test {

namespace child_ends {

void close(std::intptr_t& end) {
    if (end >= 0) ::close(static_cast<int>(end));
    end = -1;
}

bool read_byte(std::intptr_t end, char& byte) {
    for (;;) {
        ssize_t n = ::read(static_cast<int>(end), &byte, 1);
        // An interrupted read has not reached end of file, so it is tried again.
        if (n < 0 && errno == EINTR) continue;
        return n == 1;
    }
}

void write(std::intptr_t end, std::string_view text) {
    ssize_t written = ::write(static_cast<int>(end), text.data(), text.size());
    (void)written;
}

std::intptr_t from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::atoi(value) : -1;
}

}  // namespace child_ends

ChildProcess ChildProcess::start_self(const std::string& test_name,
                                      const std::vector<std::pair<std::string, std::string>>& env) {
    return start_program(std::filesystem::read_symlink("/proc/self/exe").string(), test_name, env);
}

ChildProcess ChildProcess::start_program(const std::string& exe, const std::string& test_name,
                                         const std::vector<std::pair<std::string, std::string>>& env) {
    const std::string filter = "--gtest_filter=" + test_name;

    // Everything the child needs is prepared before fork: only async-signal-safe calls follow.
    int ready[2], release[2];
    // Close-on-exec keeps the parent's ends out of the new program. A child with its own copy of
    // release[1] would never see end of file on release[0].
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    if (::pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");

    // Everything the child needs is prepared before fork: only async-signal-safe calls follow.
    // The child's pipe ends keep their numbers (no dup2 onto fixed numbers, which could replace
    // a descriptor under test) and lose close-on-exec only in the child.
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.emplace_back("VORPA_TEST_CHILD=1");
    env_strings.push_back("VORPA_TEST_READY_FD=" + std::to_string(ready[1]));
    env_strings.push_back("VORPA_TEST_RELEASE_FD=" + std::to_string(release[0]));
    for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
    // envp points into env_strings, so no string may be added from here on: a reallocation would
    // leave the pointers dangling.
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(filter.c_str()), nullptr};

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::fcntl(ready[1], F_SETFD, 0) != 0 || ::fcntl(release[0], F_SETFD, 0) != 0) ::_exit(127);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    ::close(release[0]);
    ChildProcess child;
    child.pid_ = pid;
    child.ready_fd_ = ready[0];
    child.release_fd_ = release[1];
    return child;
}

int ChildProcess::wait() {
    release();
    if (pid_ <= 0) return -1;
    int status = 0;
    while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
    }
    // The system may reuse the id once the child is collected. With -1 a second call returns at
    // once and the destructor does not wait again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool end_process_by_id(std::int64_t pid) {
    // kill takes 0 and negative ids as process groups or as every process it may signal, and 1 is
    // the init process.
    if (pid <= 1) return false;
    return ::kill(static_cast<pid_t>(pid), SIGTERM) == 0;
}

}  // namespace vorpa::test
#endif
