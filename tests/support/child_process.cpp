/*
 * Holds the part of the child-process helper that is the same on each system; reading, writing and
 * closing go through child_ends. The parent reads the ready line, then closes the release pipe,
 * which ends the child's blocking read. The two sides share only the pipes and the environment
 * variables that carry the numbers of their ends.
 */
#include "support/child_process.h"

#include <cstdlib>

#include "support/child_process_ends.h"

namespace vorpa::test {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), ready_fd_(other.ready_fd_), release_fd_(other.release_fd_), process_(other.process_) {
    // The emptied source must neither wait for the child nor close ends that now belong to this
    // object.
    other.pid_ = -1;
    other.ready_fd_ = -1;
    other.release_fd_ = -1;
    other.process_ = -1;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) wait();
    child_ends::close(ready_fd_);
    child_ends::close(release_fd_);
    child_ends::close(process_);
}

std::string ChildProcess::wait_ready() {
    std::string line;
    char c;
    while (child_ends::read_byte(ready_fd_, c) && c != '\n') line.push_back(c);
    return line;
}

void ChildProcess::release() { child_ends::close(release_fd_); }

std::int64_t id_of_an_ended_process(const std::string& test_name) {
    auto child = ChildProcess::start_self(test_name);
    if (child.wait_ready().empty()) return -1;
    // Read before wait(), which resets the id to -1.
    const std::int64_t id = child.pid();
    return child.wait() == 0 ? id : -1;
}

bool is_child_process() { return std::getenv("VORPA_TEST_CHILD") != nullptr; }

void child_signal_ready(std::string_view line) {
    const std::intptr_t end = child_ends::from_environment("VORPA_TEST_READY_FD");
    if (end < 0) return;
    std::string text(line);
    text.push_back('\n');
    child_ends::write(end, text);
}

void child_wait_for_release() {
    const std::intptr_t end = child_ends::from_environment("VORPA_TEST_RELEASE_FD");
    if (end < 0) return;
    char c;
    while (child_ends::read_byte(end, c)) {
    }
}

}  // namespace vorpa::test
