#pragma once
// Whether a process that a test's child program reported (by its decimal id) still runs.
#include <string>

namespace vorpa::test {

// Here: the process still has its /proc entry. On Windows: a process of that id can be opened
// and has not ended.
bool process_is_running(const std::string& pid);

}  // namespace vorpa::test
