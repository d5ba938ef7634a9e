/*
 * Turns the process's command line and the system's functions into the structs that the start-up
 * code works from. The command line comes first, because the launch facts are copied out of it.
 * The launch facts and the services then mostly bind function addresses, so building them neither
 * reads the registry nor starts a thread; that waits until a member is called.
 */
#include "shell/installer_main.h"

#include "core/settings.h"
#include "deploy/registered_installs.h"
#include "deploy/task_runner.h"
#include "platform/file.h"
#include "platform/shell_open.h"
#include "platform/system_queries.h"
#include "platform/threads.h"

namespace vorpa::shell {

CommandLine read_command_line(int argc, char** argv) {
    CommandLine command_line;
    // A failed lookup leaves the path none, and the launch decision then does not count the start
    // as an uninstall.exe one.
    if (auto exe = platform::current_executable_path()) command_line.executable = *exe;
    for (int i = 1; i < argc; ++i) command_line.arguments.emplace_back(argv[i]);
    return command_line;
}

LaunchFacts system_launch_facts(const CommandLine& command_line) {
    LaunchFacts facts;
    facts.executable = command_line.executable;
    facts.arguments = command_line.arguments;
    facts.registered_location = &read_registered_install_location;
    facts.same_install_dir = &deploy::same_install_dir;
    facts.hand_off = &relaunch_from_maintenance_copy;
    return facts;
}

namespace {

// The agreement thread's own COM apartment around the shell call; without one the browser is
// not asked and the attempt counts as failed.
platform::OsResult<void> open_agreement_page(std::string_view address) {
    auto apartment = platform::init_com_apartment();
    if (!apartment) return fail(apartment.error());
    return platform::open_address(address);
}

}  // namespace

std::shared_ptr<ShellServices> system_shell_services() {
    auto services = std::make_shared<ShellServices>();
    services->run_task = &deploy::run_task;
    services->find_registered_installs = &deploy::find_registered_installs;
    services->installed_app_version = &platform::installed_app_version;
    services->spawn_thread = &platform::spawn_detached_thread;
    services->open_address = &open_agreement_page;
    services->open_folder = &platform::open_folder;
    // Answers as if no folder was chosen, so the member is callable even before a real picker
    // replaces it.
    services->pick_folder = [] { return std::optional<fs::path>(); };
    services->web_origin = &load_web_origin;
    return services;
}

}  // namespace vorpa::shell
