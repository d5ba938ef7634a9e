/*
 * Builds the fake services behind a shell under test, plus helpers that drive the event loop and
 * read the log back. The services capture the fixture and look at its fields when called, so a
 * test can change an answer after construction, and threads using them must end before the fixture
 * does. Calls that may come from workers are recorded under the fixture's mutex.
 */
#include "shell_fixture.h"

#include <fstream>

#include "platform/threads.h"

namespace vorpa::shell::testing {

ShellFixture::ShellFixture() {
    fs::create_directories(data_dir);
    auto s = std::make_shared<ShellServices>();
    s->run_task = [this](TaskRequest request, CancelState& cancel, ProgressReporter& reporter) {
        {
            std::lock_guard lock(mutex);
            // Recorded in its own scope so that the mutex is free while the body runs; a body may
            // block or take the same mutex.
            requests.push_back(request);
        }
        return body(request, cancel, reporter);
    };
    s->find_registered_installs = [this] { return registered; };
    s->installed_app_version = [this](const fs::path& dir) -> Result<std::optional<SemVer>> {
        std::shared_ptr<Gate> gate;
        {
            std::lock_guard lock(mutex);
            if (auto it = version_gates.find(dir); it != version_gates.end()) gate = it->second;
        }
        // Waits on a copied pointer with the mutex released, so a held probe does not stop other
        // services. The version is looked up afterwards, so one set while the gate was shut is the
        // one returned.
        if (gate) gate->wait();
        std::lock_guard lock(mutex);
        auto it = versions.find(dir);
        // An unknown directory is a success with no version, not an error.
        if (it == versions.end()) return std::optional<SemVer>();
        return std::optional<SemVer>(it->second);
    };
    s->spawn_thread = [this](std::string name, std::function<void()> body_fn) -> platform::OsResult<void> {
        {
            std::lock_guard lock(mutex);
            spawned_names.push_back(name);
        }
        // The name is already recorded, so spawned_names includes failed attempts.
        if (spawn_fails) return fail(spawn_error);
        return platform::spawn_detached_thread(std::move(name), std::move(body_fn));
    };
    s->open_address = [this](std::string_view address) -> platform::OsResult<void> {
        std::lock_guard lock(mutex);
        opened_addresses.emplace_back(address);
        if (!open_succeeds) return fail(platform::os_error_from_code(2));
        return {};
    };
    s->open_folder = [this](const fs::path& folder) -> platform::OsResult<void> {
        std::lock_guard lock(mutex);
        opened_folders.push_back(folder);
        return {};
    };
    s->pick_folder = [this] {
        ++picks;
        return picked;
    };
    s->web_origin = [this]() -> Result<std::string> {
        if (web_origin_error) return fail(*web_origin_error);
        return std::string("https://web.example.test");
    };
    services = s;
}

bool ShellFixture::task_running() {
    std::lock_guard lock(state->mutex);
    return state->running != nullptr;
}

TaskKind ShellFixture::retry_kind() {
    std::lock_guard lock(state->mutex);
    return state->retry_kind;
}

void ShellFixture::finish_task() {
    // A task may post progress before its result, so one pass may not be enough. With no task
    // running this returns at once.
    while (task_running()) {
        ui->wait_for_posts(1);
        ui->run_posted();
    }
}

std::vector<std::string> ShellFixture::log_messages() const {
    std::vector<std::string> messages;
    std::ifstream in(data_dir / "install.log");
    for (std::string line; std::getline(in, line);) {
        // Cuts at the first "] ", so "[t] a] b" gives "a] b". A line without it is kept whole, and
        // a log that does not exist gives an empty list.
        auto close = line.find("] ");
        messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return messages;
}

}  // namespace vorpa::shell::testing
