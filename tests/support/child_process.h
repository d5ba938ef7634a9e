#pragma once
// Real child processes for tests: the test executable starts itself again to run one helper
// test (selected by --gtest_filter) in a second process. The child gets two pipes: it writes a
// line on the first when it is ready, and the second reaches end-of-file when the parent
// releases it (or dies), so nothing waits on a timer.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorpa::test {

class ChildProcess {
public:
    // Starts the running test executable with "--gtest_filter=<test_name>" and the environment
    // of this process plus VORPA_TEST_CHILD=1 and the given variables.
    static ChildProcess start_self(const std::string& test_name,
                                   const std::vector<std::pair<std::string, std::string>>& env = {});
    // The same from another file, such as a copy of the test executable placed where a test
    // needs a process to run from.
    static ChildProcess start_program(const std::string& executable, const std::string& test_name,
                                      const std::vector<std::pair<std::string, std::string>>& env = {});

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ~ChildProcess();

    // Blocks until the child writes its ready line; returns it (empty when the child ended first).
    std::string wait_ready();
    // Lets the child finish (closes its release pipe).
    void release();
    // Releases the child and waits for it; returns its exit status (-1 when it did not exit normally).
    int wait();
    std::int64_t pid() const { return pid_; }

private:
    ChildProcess() = default;
    std::int64_t pid_ = -1;
    // Descriptors here, handles on Windows (where process_ is the process handle).
    std::intptr_t ready_fd_ = -1;    // read end of the child's ready pipe
    std::intptr_t release_fd_ = -1;  // write end of the child's release pipe
    std::intptr_t process_ = -1;
};

// Ends a process that a test caused to start but did not start itself (a program that another
// program started), as a person closing it would: SIGTERM here, TerminateProcess on Windows.
// False when there is no such process or it cannot be ended.
bool end_process_by_id(std::int64_t pid);

// The id of a process that ran and has ended: a child started with `test_name` (a test that
// signals ready and waits for its release), released as soon as it runs. -1 when it did not run
// or did not end with status 0.
std::int64_t id_of_an_ended_process(const std::string& test_name);

// In the child: whether this process was started by ChildProcess.
bool is_child_process();
// In the child: writes the ready line to the parent.
void child_signal_ready(std::string_view line);
// In the child: blocks until the parent releases it.
void child_wait_for_release();

}  // namespace vorpa::test
