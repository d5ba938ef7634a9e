// The installer process killed at every step of a first install, an upgrade in place, an
// uninstall and a residual clean-up. Each run is a real installer process (vorpa_test_installer
// running run_task against the loopback release service) that dies of SIGKILL at the nth call of
// one kind: every flush (each journal record, backup, written file and marker is flushed right
// after it is written), every registry change (inside the registration) and, for a first install,
// every rename (the publication); for an upgrade, at and right after every rename (each replaced
// file moved to its backup name before the new one moves in); and right after every file
// creation, before anything is written to the new file. After each kill:
// - the user's own files (in the install directory and the user data directory) are intact, and
//   the transaction's lock is free;
// - while a recovery marker remains, the next install, repair and uninstall are refused with the
//   recovery message naming that run's transaction directory and change nothing, and every
//   program file already changed has its old bytes in that transaction's recovery data;
// - without a marker, the user's state is exactly the state before the run or the state after a
//   complete run, and a stray staging directory is never taken for the install directory.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/path_text.h"
#include "deploy/release_service.h"
#include "deploy/target_checks.h"
#include "support/program_run.h"
#include "transaction/install_transaction.h"

namespace vorpa::deploy {
namespace {

using namespace test_support;
using test::read_file;
using test::write_file;

constexpr const char* kRecoveryMessage = "发现上次安装或卸载未完成，请先按日志恢复。恢复资料 ";

// One run of the installer process.
struct InstallerRun {
    bool killed = false;               // killed on the spot
    int exit_code = -1;                // when it exited
    std::string result;                // "error" or "outcome <code>"
    std::string message;
    std::map<std::string, int> calls;  // kind of call -> count over the task
    std::map<std::string, int> before_failure;  // kind of call -> count before the failing call
};

// options: "--fail" or "--kill", a kind of call and n, as often as needed.
InstallerRun run_installer(const std::string& task, const fs::path& dir, const fs::path& result_file,
                           const std::vector<std::string>& options = {}) {
    std::error_code ec;
    fs::remove(result_file, ec);
    std::vector<std::string> args = {VORPA_TEST_INSTALLER, task, path_to_utf8(dir), path_to_utf8(result_file)};
    args.insert(args.end(), options.begin(), options.end());
    InstallerRun run;
    const test::ProgramEnd end = test::run_program(args);
    run.killed = end.killed;
    run.exit_code = end.exit_code;
    if (fs::exists(result_file)) {
        std::istringstream in(read_file(result_file));
        std::getline(in, run.result);
        std::getline(in, run.message);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string word, name;
            int count = 0;
            if (!(fields >> word >> name >> count)) continue;
            if (word == "calls") run.calls[name] = count;
            else if (word == "before_failure") run.before_failure[name] = count;
        }
    }
    return run;
}

std::string last_state(const fs::path& transaction_dir) {
    const fs::path journal = transaction_dir / "journal.jsonl";
    if (!fs::exists(journal)) return "no journal";
    std::istringstream in(test::read_file(journal));
    std::string state;
    for (std::string line; std::getline(in, line);) {
        auto at = line.find("\"state\":\"");
        if (at == std::string::npos) continue;
        at += 9;
        state = line.substr(at, line.find('"', at) - at);
    }
    return state;
}

// The owned-files list as the registration snapshot of a transaction saved it.
std::string saved_owned_files(const fs::path& transaction_dir) {
    const fs::path file = transaction_dir / "registration-before.json";
    if (!fs::exists(file)) return "<no snapshot>";
    const nlohmann::json snapshot = nlohmann::json::parse(read_file(file));
    if (!snapshot.contains("receipt") || !snapshot["receipt"].is_array()) return "<no list>";
    std::string bytes;
    for (const auto& byte : snapshot["receipt"]) bytes.push_back(static_cast<char>(byte.get<int>()));
    return bytes;
}

std::set<fs::path> children_of(const fs::path& dir) {
    std::set<fs::path> found;
    if (!fs::exists(dir)) return found;
    for (const auto& entry : fs::directory_iterator(dir)) found.insert(entry.path());
    return found;
}

std::set<fs::path> stage_dirs(const fs::path& parent) {
    std::set<fs::path> found;
    for (const fs::path& path : children_of(parent))
        if (path_to_utf8(path.filename()).starts_with(".vorpa-stage-")) found.insert(path);
    return found;
}

// Replaces the contents of dir with a copy of the contents of from.
void copy_contents(const fs::path& from, const fs::path& dir) {
    for (const fs::path& path : children_of(dir)) fs::remove_all(path);
    for (const fs::path& path : children_of(from))
        fs::copy(path, dir / path.filename(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

bool is_temporary_marker(const std::string& relative) {
    return path_to_utf8(fs::path(relative).filename()).starts_with(".vorpa-setup-in-progress-");
}

struct KillScenario {
    const char* name;
    const char* installed;  // the release installed before the run (none for a first install)
    bool vanished;          // the install directory is gone before the run
    const char* task;       // "install" or "uninstall"
    const char* offered;    // the release the service offers during the run
    // A kind of call whose last call in a complete run fails in every run: the failure path and
    // its rollback are then what is killed. None: the run succeeds.
    const char* failing;
    // The kinds of call to kill at: each flush (every journal record among them) always, and every
    // registry change (inside the registration) and every rename (the publication) where they occur.
    // "after CreateFile" kills right after each file creation, before the new file is written.
    std::vector<const char*> points;
    // Journal states that the flush sweep must leave as the last record of some killed run.
    std::vector<std::string> states;
};

// A small release keeps the sweep short: the program and its updater, which every release
// changes, and in 1.1.0 a file in a new directory.
std::vector<test::ZipTestEntry> small_release(const std::string& version) {
    std::vector<test::ZipTestEntry> entries = {
        {.name = "vorpa.exe", .data = product_bytes(version), .unix_mode = 0100755},
        {.name = "resources/update/update.exe", .data = "updater " + version},
    };
    if (version != "1.0.0") entries.push_back({.name = "resources/new/added.txt", .data = "added in " + version});
    return entries;
}

const std::vector<KillScenario>& scenarios() {
    static const std::vector<KillScenario> all = {
        {"FirstInstall", nullptr, false, "install", "1.0.0", nullptr, {"Flush", "RegistryWrite", "Rename", "after CreateFile"},
         {"staging", "validated", "prepared", "applying", "starting", "applied", "committed",
          "published_pending_registration", "registration_committed"}},
        {"Upgrade", "1.0.0", false, "install", "1.1.0", nullptr,
         {"Flush", "RegistryWrite", "after CreateFile", "Rename", "after Rename"},
         {"staging", "validated", "prepared", "applying", "starting", "applied", "committed"}},
        {"Uninstall", "1.0.0", false, "uninstall", "1.0.0", nullptr, {"Flush", "RegistryWrite", "after CreateFile"},
         {"staging", "prepared", "applying", "starting", "applied", "committed"}},
        {"ResidualCleanUp", "1.0.0", true, "uninstall", "1.0.0", nullptr, {"Flush", "RegistryWrite", "after CreateFile"},
         {"staging", "applying", "committed"}},
        // A registration that fails: killed while it is restored, while the files are rolled
        // back, or once the publication was moved back.
        {"FirstInstallFailedRegistration", nullptr, false, "install", "1.0.0", "RegistryWrite",
         {"Flush", "RegistryWrite"}, {"publication_rolled_back"}},
        {"UpgradeFailedRegistration", "1.0.0", false, "install", "1.1.0", "RegistryWrite", {"Flush", "RegistryWrite"},
         {"applied", "rolled_back"}},
        {"UninstallFailedRegistration", "1.0.0", false, "uninstall", "1.0.0", "RegistryWrite",
         {"Flush", "RegistryWrite"}, {"applied", "rolled_back"}},
    };
    return all;
}

struct KillPoint {
    const KillScenario* scenario;
    std::string point;
};

void PrintTo(const KillPoint& kill, std::ostream* out) {
    if (kill.point.starts_with("after ")) *out << kill.scenario->name << " right after every " << kill.point.substr(6);
    else *out << kill.scenario->name << " at every " << kill.point;
}

class KilledInstaller : public testing::TestWithParam<KillPoint> {
protected:
    test::TempDir snapshot;  // made first: outside the environment's own TMPDIR
    ReleaseService s;
    fs::path dir = s.d.fresh;
    fs::path result_file = s.net.dir() / "result.txt";
    fs::path user_file = dir / "notes" / "mine.txt";
    fs::path user_data = s.d.env.local / "Vorpa" / "recordings" / "a.wav";

    // What a task may change, without the product's own start record and without directories
    // (an uninstall removes its emptied directories after the transaction).
    UserState state() const {
        UserState out = user_state(s.d.env, dir);
        out.install.erase("started.txt");
        std::erase_if(out.install, [](const auto& entry) { return entry.second.starts_with("dir "); });
        // The recovery marker is written under a temporary name and then moved into place: a
        // kill in between leaves that file, which is neither a marker nor the user's.
        std::erase_if(out.install, [](const auto& entry) { return is_temporary_marker(entry.first); });
        return out;
    }
    std::set<fs::path> transactions() const { return children_of(s.d.tmp / "vorpa-updater"); }
    // The registry is not always below the test's directory (on Windows it is a key of the
    // registry): it is saved and put back on its own.
    void save() {
        copy_contents(s.d.env.root.path(), snapshot.path());
        s.d.env.registry.save();
    }
    void restore() {
        copy_contents(snapshot.path(), s.d.env.root.path());
        s.d.env.registry.restore();
    }

    void expect_user_files_intact(const KillScenario& scenario) const {
        if (scenario.installed && !scenario.vanished) {
            EXPECT_EQ(read_file(user_file), "mine");
        }
        EXPECT_EQ(read_file(user_data), "recording");
    }

    // The next install (or repair) and uninstall through run_task: refused with the message,
    // nothing changed.
    void expect_next_tasks_refused(const std::string& message) {
        const UserState before = state();
        for (TaskKind kind : {TaskKind::InstallOrRepair, TaskKind::Uninstall}) {
            RecordingReporter reporter;
            CancelState cancel;
            TaskResult next = run_task(TaskRequest{dir, kind}, cancel, reporter);
            ASSERT_TRUE(next.is_error()) << "kind " << static_cast<int>(kind);
            EXPECT_EQ(next.as_error(), message) << "kind " << static_cast<int>(kind);
        }
        EXPECT_EQ(state(), before);
    }
};

TEST_P(KilledInstaller, LeavesARefusingMarkerOrACompleteState) {
    const KillScenario& scenario = *GetParam().scenario;
    const bool kill_after = GetParam().point.starts_with("after ");
    const std::string point = kill_after ? GetParam().point.substr(6) : GetParam().point;

    // The starting point: the user's data directory, and an installation with a file of the
    // user's in it.
    fs::create_directories(user_data.parent_path());
    write_file(user_data, "recording");
    if (scenario.installed) {
        s.offer_entries(scenario.installed, small_release(scenario.installed));
        InstallerRun first = run_installer("install", dir, result_file);
        ASSERT_EQ(first.result, "outcome 1") << first.message;
        fs::create_directories(user_file.parent_path());
        write_file(user_file, "mine");
        if (scenario.vanished) fs::remove_all(dir);
    }
    s.offer_entries(scenario.offered, small_release(scenario.offered));
    save();
    const std::set<fs::path> earlier_transactions = transactions();
    const UserState before = state();

    // A complete run: the state after it, and how many calls of the kind it makes.
    InstallerRun complete = run_installer(scenario.task, dir, result_file);
    ASSERT_TRUE(complete.result.starts_with("outcome ")) << complete.result << " " << complete.message;
    const UserState succeeded = state();
    ASSERT_NE(succeeded, before);
    std::vector<std::string> failure;
    if (scenario.failing) {
        // The same run with its last call of that kind failing ends with everything put back.
        failure = {"--fail", scenario.failing, std::to_string(complete.calls[scenario.failing])};
        restore();
        complete = run_installer(scenario.task, dir, result_file, failure);
        ASSERT_EQ(complete.result, "error");
        EXPECT_NE(complete.message.find("。恢复资料在 "), std::string::npos) << complete.message;
    }
    const UserState after = state();
    if (scenario.failing) {
        ASSERT_EQ(after, before);
        ASSERT_TRUE(check_missing_install_marker(dir).ok());
    }
    const int calls = complete.calls[point];
    ASSERT_GT(calls, 0) << point;
    // With a failure, the kills before it are those of the run without one.
    const int first = scenario.failing ? complete.before_failure[point] + 1 : 1;
    ASSERT_LE(first, calls);

    std::set<std::string> states_seen;
    std::set<std::string> followed_up;  // the journal states after which the next install ran
    int refused = 0, untouched = 0, completed = 0;
    for (int k = first; k <= calls; ++k) {
        SCOPED_TRACE(testing::Message() << scenario.name << ": killed at " << point << " " << k << " of " << calls);
        restore();
        std::vector<std::string> options = failure;
        for (std::string option : {std::string(kill_after ? "--kill-after" : "--kill"), point, std::to_string(k)})
            options.push_back(option);
        InstallerRun killed = run_installer(scenario.task, dir, result_file, options);
        if (kill_after && k == calls && !killed.killed) {
            // Nothing of the kind came after the last call: the run ended as a complete one.
            EXPECT_EQ(killed.result, complete.result) << killed.message;
            EXPECT_EQ(state(), after);
            continue;
        }
        ASSERT_TRUE(killed.killed) << "exit " << killed.exit_code << " " << killed.result << " " << killed.message;

        std::vector<fs::path> started;
        for (const fs::path& transaction_dir : transactions())
            if (!earlier_transactions.count(transaction_dir)) started.push_back(transaction_dir);
        ASSERT_LE(started.size(), 1u);
        const std::string journal_state = started.empty() ? "none" : last_state(started.front());
        states_seen.insert(journal_state);
        SCOPED_TRACE("last journal state " + journal_state);

        expect_user_files_intact(scenario);
        if (fs::exists(dir)) {
            // The transaction's lock died with the process.
            auto lock = transaction::acquire_transaction_lock(dir);
            EXPECT_TRUE(lock.ok()) << lock.error();
        }

        auto marker = check_missing_install_marker(dir);
        if (!marker) {
            // The marker names this run's transaction, whose journal records how far it got.
            ++refused;
            ASSERT_EQ(started.size(), 1u);
            EXPECT_EQ(marker.error(), kRecoveryMessage + path_to_utf8(started.front()));
            expect_next_tasks_refused(marker.error());
            // Every program file the run already changed or deleted has its old bytes among the
            // transaction's backups, and the owned-files list in the registration snapshot: the
            // old tree can be put back by hand.
            const Tree backups = tree_of(started.front() / "backup");
            std::set<std::string> saved;
            for (const auto& [name, what] : backups) saved.insert(what.substr(what.rfind(' ') + 1));
            const UserState now = state();
            for (const auto& [path, what] : before.install) {
                auto found = now.install.find(path);
                if (found != now.install.end() && found->second == what) continue;
                if (path == ".vorpa-install-owned.json") {
                    const fs::path old_list = snapshot / fs::relative(dir, s.d.env.root.path()) / path;
                    EXPECT_EQ(saved_owned_files(started.front()), read_file(old_list));
                    continue;
                }
                EXPECT_TRUE(saved.count(what.substr(what.rfind(' ') + 1))) << path << " has no backup";
            }
        } else {
            const UserState now = state();
            EXPECT_TRUE(now == before || now == after) << testing::PrintToString(now);
            (now == before ? untouched : completed)++;
            // A staging directory left beside the target is never taken for the install: the
            // next install stages anew and publishes its own (once for each journal state), and
            // removes the one the killed installer left, whose process is gone.
            if (scenario.task == std::string("install") && !fs::exists(dir) &&
                followed_up.insert(journal_state).second) {
                InstallerRun next = run_installer("install", dir, result_file);
                EXPECT_EQ(next.result, "outcome 1") << next.message;
                EXPECT_EQ(state(), succeeded);
                EXPECT_EQ(stage_dirs(dir.parent_path()), std::set<fs::path>{});
            }
        }
        if (HasFatalFailure()) return;
    }
    std::cout << scenario.name << " " << point << ": " << calls - first + 1 << " kills, " << refused << " refused, "
              << untouched << " untouched, " << completed << " complete; last states:";
    for (const auto& state : states_seen) std::cout << " " << state;
    std::cout << "\n";

    // A kill at the flush of each journal record leaves that record last: every state is swept.
    if (point == "Flush") {
        for (const std::string& expected : scenario.states) EXPECT_TRUE(states_seen.count(expected)) << expected;
    }
}

std::vector<KillPoint> kill_points() {
    std::vector<KillPoint> points;
    for (const KillScenario& scenario : scenarios())
        for (const char* point : scenario.points)
            points.push_back({&scenario, point});
    return points;
}

INSTANTIATE_TEST_SUITE_P(EveryStep, KilledInstaller, testing::ValuesIn(kill_points()),
                         [](const testing::TestParamInfo<KillPoint>& info) {
                             std::string point = info.param.point;
                             if (point.starts_with("after ")) point = "After" + point.substr(6);
                             return std::string(info.param.scenario->name) + "_" + point;
                         });

}  // namespace
}  // namespace vorpa::deploy
