#pragma once

namespace vorpa::platform {

// Ends the current process at once, with no clean-up, as a kill from outside would: the
// killed-process tests prove what such an end leaves behind.
[[noreturn]] void end_process_as_killed();

}  // namespace vorpa::platform
