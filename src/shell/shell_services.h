#pragma once
// What the shell asks of the rest of the program. main uses the real services; the tests put
// fakes in (a task body that does not install anything, a folder picker that answers at once).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress_reporter.h"
#include "core/result.h"
#include "core/semver.h"
#include "core/task_types.h"
#include "platform/file.h"

namespace vorpa::shell {

namespace fs = std::filesystem;

struct ShellServices {
    // The task body, run on the "vorpa-setup" thread.
    std::function<TaskResult(TaskRequest, CancelState&, ProgressReporter&)> run_task;
    // The current user's registered install directories, current key first.
    std::function<std::vector<fs::path>()> find_registered_installs;
    // The product version in an install directory; none without vorpa.exe.
    std::function<Result<std::optional<SemVer>>(const fs::path&)> installed_app_version;
    // A detached thread with the given name.
    std::function<platform::OsResult<void>(std::string name, std::function<void()> body)> spawn_thread;
    // An agreement page in the default browser (called on the agreement thread).
    std::function<platform::OsResult<void>(std::string_view address)> open_address;
    // The folder that holds install.log in the file manager.
    std::function<platform::OsResult<void>(const fs::path& folder)> open_folder;
    // The modal folder picker; none when cancelled or when it cannot be shown.
    std::function<std::optional<fs::path>()> pick_folder;
    // Scheme, host and port of the agreement pages, read at each click: a bad setting is
    // reported where a page needs it, never at start.
    std::function<Result<std::string>()> web_origin;
};

}  // namespace vorpa::shell
