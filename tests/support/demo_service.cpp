/*
 * Runs the demo release server as a child process whose life is tied to a pipe on its standard
 * input. The constructor spawns it, reads "name value" lines from its output until three different
 * names have come, and keeps the values it requires. stop() closes the input pipe before it waits,
 * since the server is started with --exit-with-stdin and would otherwise have no reason to end.
 * The destructor calls stop() as well, which finds nothing left to do after an explicit call.
 */
#include "support/demo_service.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vorpa::test {

DemoService::DemoService(const DemoServiceOptions& options) {
    int in_pipe[2];
    int out_pipe[2];
    // Close-on-exec keeps the child from inheriting the parent's end of its own input pipe;
    // holding that, it would never see end of file.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("demo service: pipe");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
        throw std::runtime_error("demo service: pipe");
    }
    std::vector<std::string> args{options.server.string(), "--product",     options.product.string(),
                                  "--updater",             options.updater.string(), "--work-dir",
                                  options.work_dir.string(), "--exit-with-stdin"};
    if (options.corrupt_package) args.push_back("--corrupt-package");
    if (!options.host.empty()) {
        args.push_back("--host");
        args.push_back(options.host);
    }
    // These pointers lead into the strings of args, so args must not change before the spawn.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so descriptors 0 and 1 stay open in the
    // new program.
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (rc != 0) {
        ::close(in_pipe[1]);
        ::close(out_pipe[0]);
        pid_ = -1;
        throw std::runtime_error("demo service: cannot start " + options.server.string());
    }
    stdin_fd_ = in_pipe[1];

    // "origin ...", "ca_file ...", "version ...": printed once the service listens.
    std::string output;
    std::map<std::string, std::string> fields;
    char buffer[512];
    while (fields.size() < 3) {
        ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = output.find('\n')) != std::string::npos) {
            std::string line = output.substr(0, end);
            // A read can end inside a line; the rest waits in output for the next one.
            output.erase(0, end + 1);
            auto blank = line.find(' ');
            if (blank != std::string::npos) fields[line.substr(0, blank)] = line.substr(blank + 1);
        }
    }
    ::close(out_pipe[0]);
    if (!fields.count("origin") || !fields.count("ca_file") || !fields.count("version")) {
        // No destructor runs when a constructor throws, so the child is reaped here, which also
        // sets status_ for the message.
        stop();
        throw std::runtime_error("demo service: did not start (status " + std::to_string(status_) + ")");
    }
    origin_ = fields["origin"];
    ca_file_ = fields["ca_file"];
    version_ = fields["version"];
}

int DemoService::stop() {
    if (stdin_fd_ >= 0) {
        ::close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
    }
    return status_;
}

DemoService::~DemoService() { stop(); }

}  // namespace vorpa::test
