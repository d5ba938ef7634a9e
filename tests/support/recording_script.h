#pragma once
// Shell scripts that stand in for programs in the tests of the POSIX stand-in, and the wait for
// what they write. A script records how it was started into a file that appears whole (written
// under a temporary name and renamed), so that a reader never sees half of it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/path_text.h"
#include "support/temp_dir.h"

namespace vorpa::test {

// An executable /bin/sh script with the given body.
inline void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A script that records its working directory, with_own_name the name it was started by, and
// each argument as "[argument]", one a line, into `record`.
inline void write_recording_script(const std::filesystem::path& path, const std::filesystem::path& record,
                                   bool with_own_name = false) {
    const std::string out = path_to_utf8(record);
    write_script(path, std::string("{ pwd; ") + (with_own_name ? "echo \"$0\"; " : "") +
                           "for a in \"$@\"; do echo \"[$a]\"; done; } > \"" + out + ".tmp\" && mv \"" + out +
                           ".tmp\" \"" + out + "\"\n");
}

// The contents of a file that a child process writes last, once it appears and can be read
// (read_file_once_free, `held` called while its writer still holds it); "<missing>" when it has
// not appeared after ten seconds (a guard against a hang, not a time limit under test).
inline std::string wait_for_file(const std::filesystem::path& path, const std::function<void()>& held = {}) {
    for (int i = 0; i < 2000 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::filesystem::exists(path) ? read_file_once_free(path, held) : std::string("<missing>");
}

}  // namespace vorpa::test
