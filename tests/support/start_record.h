#pragma once
// The start recorder (tests/programs/start_recorder.cpp) standing in for the maintenance copy
// that the hand-off starts: where it records, and the record of a hand-off.
#include <filesystem>
#include <string>

#include "core/path_text.h"
#include "support/recording_script.h"
#include "support/temp_dir.h"

namespace vorpa::test {

// Every start recorder that this process or its children start records into `file`.
struct StartRecord {
    std::filesystem::path file;
    EnvGuard variable{"VORPA_TEST_START_RECORD", path_to_utf8(file)};

    // The record once it is there (written whole); "<missing>" when none appears.
    std::string wait() const { return wait_for_file(file); }
};

// The record of the maintenance copy in the installer data directory `data` started by the
// hand-off for the installation in `install`: it runs in its own folder, started by its full
// name, for the maintenance of that directory.
inline std::string hand_off_record(const std::filesystem::path& data, const std::filesystem::path& install) {
    return path_to_utf8(std::filesystem::canonical(data)) + "\n" + path_to_utf8(data / "VorpaSetup.exe") +
           "\n[--uninstall]\n[--uninstall-from]\n[" + path_to_utf8(install) + "]\n";
}

}  // namespace vorpa::test
