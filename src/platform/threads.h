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

// Names the calling thread (cut as above). Failures are ignored.
void set_current_thread_name(std::string_view name);
// The calling thread's name as the system keeps it; empty when it cannot be read.
std::string current_thread_name();

}  // namespace vorpa::platform
