#pragma once
// LOCALAPPDATA at a fresh temporary directory for one test. `data` is the installer data
// directory below it; a test makes it where it needs it (some need it missing).
#include "support/temp_dir.h"

namespace vorpa::test {

struct LocalAppData {
    TempDir local;
    EnvGuard env{"LOCALAPPDATA", local.path().string()};
    fs::path data = local / "VorpaInstaller";
};

}  // namespace vorpa::test
