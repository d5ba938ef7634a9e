/*
 * Chooses the launch mode from the executable's name, the arguments and the registered install
 * directory. The registry is read only when the name or an option asks for maintenance; any other
 * start installs. An uninstall.exe start whose directory matches the registration does not show
 * the uninstall page itself: it restores the maintenance copy if that is absent, starts it with
 * the directory as an argument and reports the exit mode. The second process runs the same
 * decision and reaches maintenance through the option.
 */
#include "shell/launch_mode.h"
#include "core/path_text.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/unicode_case.h"
#include "deploy/registered_installs.h"
#include "platform/data_dirs.h"
#include "platform/file.h"
#include "platform/file_attributes.h"
#include "platform/file_moves.h"
#include "platform/job_dir.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "shell/text.h"

namespace vorpa::shell {

bool runs_as_uninstall(const std::optional<fs::path>& executable) {
    if (!executable) return false;
    const std::string name = path_to_utf8(executable->filename());
    return is_valid_utf8(name) && equals_ignoring_ascii_case(name, kUninstallProgramName);
}

LaunchMode decide_launch_mode(const LaunchFacts& facts) {
    const bool as_uninstall = runs_as_uninstall(facts.executable);

    // "--uninstall-from" is looked for first; the argument after it is the directory.
    bool from_given = false;
    std::optional<fs::path> from_dir;
    auto from = std::find(facts.arguments.begin(), facts.arguments.end(), kUninstallFromOption);
    if (from != facts.arguments.end()) {
        from_given = true;
        // The next argument is taken as it stands, so "--uninstall-from --uninstall" names a
        // directory called "--uninstall". With nothing after the option the directory stays none,
        // which the check further down answers with the unregistered message.
        if (std::next(from) != facts.arguments.end()) from_dir = path_from_utf8(*std::next(from));
    }

    if (!as_uninstall && !from_given) {
        if (std::find(facts.arguments.begin(), facts.arguments.end(), kUninstallOption) == facts.arguments.end())
            return LaunchMode::install();
    }

    auto read = facts.registered_location();
    if (!read) return LaunchMode::error(read.error());
    std::optional<fs::path> registered = std::move(*read);
    // Plain "--uninstall" accepts a missing registration: the mode then carries no directory.
    if (!as_uninstall && !from_given) return LaunchMode::maintain(std::move(registered));

    // Started as uninstall.exe, the program's own directory counts and the option is ignored.
    std::optional<fs::path> requested = as_uninstall ? std::optional<fs::path>(facts.executable->parent_path()) : from_dir;
    // A bare file name has an empty parent path; as none it is refused below without being
    // compared.
    if (as_uninstall && requested && requested->empty()) requested.reset();
    if (!requested || !registered || !facts.same_install_dir(*requested, *registered))
        return LaunchMode::error(std::string(kUnregisteredDirMessage));

    // The mode carries the registered path, not the requested one, even where the two are spelled
    // differently.
    if (!as_uninstall) return LaunchMode::maintain(std::move(registered));

    Status handed = facts.hand_off(*facts.executable);
    if (!handed) return LaunchMode::error(handed.error());
    return LaunchMode::exit();
}

Result<std::optional<fs::path>> read_registered_install_location() {
    using Location = std::optional<fs::path>;
    auto key = platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
    if (!key) {
        // A missing key is an ordinary answer, "not registered". Other failures have to stay
        // errors, or the decision would blame an unregistered directory instead of the real cause.
        if (key.error().not_found()) return Location();
        return fail(deploy::registration_unreadable_message(key.error()));
    }
    auto value = key->query_value(kInstallLocationValue);
    if (!value) {
        if (value.error().not_found()) return Location();
        return fail(deploy::registration_unreadable_message(value.error()));
    }
    if (value->type != platform::kRegSz && value->type != platform::kRegExpandSz) return Location();
    auto text = platform::registry_value_text(*value);
    if (!text) return Location();
    return Location(path_from_utf8(*text));
}

namespace {

enum class Presence { Present, Absent };

// Opens the maintenance copy with no access rights and closes it at once. A file in use by
// another process still counts as present.
Result<Presence> probe_maintenance_copy(const fs::path& target) {
    auto probe = platform::File::open(target, {.access = 0,
                                               .share = platform::kShareAll,
                                               .disposition = platform::Disposition::OpenExisting,
                                               .follow_links = true});
    if (probe) return Presence::Present;
    const platform::OsError& error = probe.error();
    if (error.sharing_violation()) return Presence::Present;
    if (error.not_found() || error.kind == platform::OsError::Kind::NotDirectory) return Presence::Absent;
    // With any other failure the copy's absence is not established, so the hand-off stops here and
    // restores nothing.
    return fail(error.text());
}

Status restore_maintenance_copy(const fs::path& data_dir, const fs::path& executable, const fs::path& target) {
    if (auto made = platform::create_directories(data_dir); !made)
        return fail(fmt::format("无法创建维护目录：{}", made.error().text()));
    VORPA_ASSIGN_OR_RETURN(platform::JobDir job, platform::create_job_dir());
    // The copy is made under the staged name and only then moved, so that a copy that fails
    // halfway leaves nothing under the name the probe looks for.
    const fs::path staged = job / path_from_utf8(kStagedMaintenanceName);
    if (auto copied = platform::copy_file_keeping_attributes(executable, staged); !copied)
        return fail(fmt::format("无法恢复卸载程序：{}", copied.error().text()));
    Status moved = platform::move_file_no_replace(staged, target);
    if (!moved) {
        // Another start may have restored it in the meantime; that copy serves as well.
        auto type = platform::entry_type(target);
        // Only a regular file counts as restored. Otherwise the move's own error is returned, even
        // when it was the type query that failed.
        if (!type || *type != platform::EntryType::File) return moved;
    }
    return {};
}

}  // namespace

Status relaunch_from_maintenance_copy(const fs::path& executable) {
    VORPA_ASSIGN_OR_RETURN(fs::path data_dir, platform::installer_data_dir());
    const fs::path target = data_dir / path_from_utf8(kMaintenanceProgramName);
    VORPA_ASSIGN_OR_RETURN(Presence presence, probe_maintenance_copy(target));
    if (presence == Presence::Absent) VORPA_TRY(restore_maintenance_copy(data_dir, executable, target));

    // The new process has to be told this directory, since its own executable lies in the data
    // directory.
    const fs::path install_dir = executable.parent_path();
    if (install_dir.empty()) return fail("无法定位安装目录");
    // Not waited for: the handle is dropped at once and the maintenance copy runs on by itself.
    auto started = platform::start_process(
        target, {.arguments = {std::string(kUninstallOption), std::string(kUninstallFromOption), path_to_utf8(install_dir)},
                 .working_directory = data_dir});
    if (!started) return fail(fmt::format("无法打开卸载程序：{}", started.error().text()));
    return {};
}

}  // namespace vorpa::shell
