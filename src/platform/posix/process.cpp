#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/posix/spawn_support.h"

extern char** environ;

namespace vorpa::platform {
namespace {

constexpr int kInstallerDescriptor = 3;
constexpr int kExitCodeDescriptor = 4;

std::mutex g_runner_mutex;
std::filesystem::path g_test_runner;

std::uint32_t exit_code_of(int status) {
    if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
    switch (WIFSIGNALED(status) ? WTERMSIG(status) : 0) {
        case SIGSEGV:
        case SIGBUS: return 0xC0000005u;  // STATUS_ACCESS_VIOLATION
        case SIGILL: return 0xC000001Du;  // STATUS_ILLEGAL_INSTRUCTION
        case SIGFPE: return 0xC0000094u;  // STATUS_INTEGER_DIVIDE_BY_ZERO
        case SIGABRT: return 3u;          // what abort() exits with on Windows
        default: return 0xC000013Au;      // STATUS_CONTROL_C_EXIT
    }
}

// The caller's environment with the added variable set.
std::vector<std::string> child_environment(const ProcessOptions& options) {
    std::vector<std::string> env;
    std::string prefix;
    if (options.added_variable) prefix = options.added_variable->first + "=";
    for (char** e = environ; e && *e; ++e) {
        if (!prefix.empty() && std::strncmp(*e, prefix.c_str(), prefix.size()) == 0) continue;
        env.emplace_back(*e);
    }
    if (options.added_variable) env.push_back(prefix + options.added_variable->second);
    return env;
}

class SpawnActions {
public:
    SpawnActions() { rc_ = posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() {
        if (rc_ == 0) posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    int init_result() const { return rc_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
    int rc_ = 0;
};

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
};

// The code a test runner reported on its pipe, if it wrote a whole decimal number.
std::optional<std::uint32_t> reported_exit_code(int fd) {
    std::string text;
    char buffer[64];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() > 32) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return {};
    unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) return {};
    return static_cast<std::uint32_t>(value);
}

}  // namespace

namespace posix {

OsResult<pid_t> spawn_program(const std::string& program, const ProcessOptions& options, bool search_path,
                              int installer_fd, int exit_code_fd) {
    SpawnActions actions;
    if (int rc = actions.init_result(); rc != 0) return fail(os_error_from_code(rc));
    if (options.working_directory) {
        int rc = posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory->c_str());
        if (rc != 0) return fail(os_error_from_code(rc));
    }
    // Descriptors handed to the child go through copies numbered above the target numbers, so
    // that no dup2 lands on its own number (which would keep close-on-exec) or on a source that
    // a later dup2 still needs. Every copy is close-on-exec here and closed after the start.
    std::vector<UniqueFd> copies;
    for (auto [source, target] : {std::pair{installer_fd, kInstallerDescriptor}, std::pair{exit_code_fd, kExitCodeDescriptor}}) {
        if (source < 0) continue;
        int copy = ::fcntl(source, F_DUPFD_CLOEXEC, kExitCodeDescriptor + 1);
        if (copy < 0) return fail(last_os_error());
        copies.emplace_back(copy);
        if (int rc = posix_spawn_file_actions_adddup2(actions.get(), copy, target); rc != 0)
            return fail(os_error_from_code(rc));
    }

    std::vector<std::string> argv_strings;
    argv_strings.push_back(program);
    argv_strings.insert(argv_strings.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_strings = child_environment(options);
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // Every other descriptor of this process is close-on-exec, so the child inherits none of its
    // locks. glibc reports a failed exec (and a failed chdir) as the result of the spawn itself.
    int rc = search_path ? posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data())
                         : posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), envp.data());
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

Process::Process(Process&& other) noexcept
    : id_(other.id_), exit_code_(other.exit_code_), exit_code_pipe_(other.exit_code_pipe_) {
    other.id_ = 0;
    other.exit_code_.reset();
    other.exit_code_pipe_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        close();
        id_ = other.id_;
        exit_code_ = other.exit_code_;
        exit_code_pipe_ = other.exit_code_pipe_;
        other.id_ = 0;
        other.exit_code_.reset();
        other.exit_code_pipe_ = -1;
    }
    return *this;
}

Process::~Process() { close(); }

OsResult<std::optional<std::uint32_t>> Process::try_wait() {
    if (id_ == 0) return fail(os_error_from_code(EBADF));
    if (exit_code_) return exit_code_;
    int status = 0;
    pid_t rc;
    do {
        rc = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return fail(last_os_error());
    if (rc == 0) return std::optional<std::uint32_t>{};
    exit_code_ = exit_code_of(status);
    if (exit_code_pipe_ >= 0 && WIFEXITED(status)) {
        if (auto reported = reported_exit_code(exit_code_pipe_)) exit_code_ = reported;
    }
    return exit_code_;
}

void Process::close() {
    if (exit_code_pipe_ >= 0) ::close(exit_code_pipe_);
    exit_code_pipe_ = -1;
    if (id_ == 0) return;
    // The process runs on; someone must still collect its exit status so that it does not
    // linger as a zombie once it ends (Windows frees it when the last handle closes).
    if (!exit_code_) posix::reap_in_background(static_cast<pid_t>(id_));
    id_ = 0;
    exit_code_.reset();
}

OsResult<Process> start_process(const std::filesystem::path& program, const ProcessOptions& options) {
    VORPA_ASSIGN_OR_RETURN(pid_t pid, posix::spawn_program(program.string(), options));
    return Process(static_cast<std::uint32_t>(pid));
}

OsResult<Process> start_installer(const File& installer, const ProcessOptions& options) {
    if (!installer.is_open()) return fail(os_error_from_code(EBADF));
    std::filesystem::path runner;
    {
        std::lock_guard lock(g_runner_mutex);
        runner = g_test_runner;
    }
    const std::string by_handle = "/dev/fd/" + std::to_string(kInstallerDescriptor);
    if (runner.empty()) {
        VORPA_ASSIGN_OR_RETURN(pid_t pid, posix::spawn_program(by_handle, options, false, installer.native_handle()));
        return Process(static_cast<std::uint32_t>(pid));
    }
    ProcessOptions through_runner = options;
    through_runner.arguments.insert(through_runner.arguments.begin(), by_handle);
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return fail(last_os_error());
    auto pid = posix::spawn_program(runner.string(), through_runner, false, installer.native_handle(), pipe_fds[1]);
    ::close(pipe_fds[1]);
    if (!pid) {
        ::close(pipe_fds[0]);
        return fail(std::move(pid).error());
    }
    return Process(static_cast<std::uint32_t>(*pid), pipe_fds[0]);
}

void set_test_installer_runner(const std::filesystem::path& runner) {
    std::lock_guard lock(g_runner_mutex);
    g_test_runner = runner;
}

}  // namespace vorpa::platform
