#pragma once
// Named, detached worker threads.
#include <functional>
#include <string>
#include <string_view>

#include "platform/file.h"  // OsResult

namespace vorpa::platform {

// Starts a detached thread that names itself and runs the body. The name may be cut where the
// system limits its length (15 bytes on Linux); the cut name is fine. Fails with the system
// error when no thread can be created; the body is then dropped unrun.
OsResult<void> spawn_detached_thread(std::string name, std::function<void()> body);

// Runs body(worker) for worker 0 .. workers - 1 at the same time, worker 0 on the calling
// thread and each other on a thread of its own named `name`, and returns once every one has
// ended. When no further thread can be created, the workers started so far run the body alone
// (fewer at once, the same work): the failure is not reported.
void run_workers(unsigned workers, std::string_view name, const std::function<void(unsigned worker)>& body);

// How many threads the machine runs at once (at least 1).
unsigned hardware_threads();

// Names the calling thread (cut as above). Failures are ignored.
void set_current_thread_name(std::string_view name);
// The calling thread's name as the system keeps it; empty when it cannot be read.
std::string current_thread_name();

}  // namespace vorpa::platform
