#pragma once
// A user environment with releases of the test product as real ZIP packages, deployed and
// uninstalled through the flows themselves.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "core/cancellation.h"
#include "core/semver.h"
#include "deploy/deployment.h"
#include "deploy/registration_fixture.h"
#include "deploy/uninstall_flow.h"
#include "platform/file.h"
#include "support/program_version.h"
#include "support/temp_dir.h"
#include "support/version_block.h"
#include "support/zip_writer.h"

namespace vorpa::deploy::test_support {

// The test product carrying the product's version resource.
inline std::string product_bytes(const std::string& version) {
    static std::map<std::string, std::string> cache;
    if (auto found = cache.find(version); found != cache.end()) return found->second;
    TempDir dir;
    const fs::path exe = dir / "vorpa.exe";
    fs::copy_file(path_from_utf8(VORPA_TEST_PRODUCT), exe);
    test::set_program_version_block(exe, test::product_version_block("柏舟AI", version));
    return cache[version] = test::read_file(exe);
}

struct TestRelease {
    Manifest manifest;
    SemVer version;
    std::string zip;
};

// The entries of a release of the test product, with extra entries after them.
inline std::vector<test::ZipTestEntry> product_release_entries(const std::string& version,
                                                               std::vector<test::ZipTestEntry> extra = {}) {
    std::vector<test::ZipTestEntry> entries = {
        {.name = "vorpa.exe", .data = product_bytes(version), .unix_mode = 0100755},
        {.name = "resources/update/update.exe", .data = "updater " + version, .method = 0},
        {.name = "resources/app/data.bin", .data = std::string(70000, 'd') + version},
        {.name = "resources/c.txt", .data = "text of " + version},
    };
    for (auto& entry : extra) entries.push_back(std::move(entry));
    return entries;
}

inline TestRelease make_release(const std::string& version, std::vector<test::ZipTestEntry> extra = {}) {
    const std::vector<test::ZipTestEntry> entries = product_release_entries(version, std::move(extra));
    std::vector<std::string> paths;
    for (const auto& entry : entries)
        if (!entry.name.ends_with("/")) paths.push_back(entry.name);
    return {manifest_of(version, paths), *parse_semver(version), test::build_zip(entries)};
}

class RecordingReporter : public ProgressReporter {
public:
    void report_progress(ProgressStage stage, std::uint8_t, std::string_view message, bool cancellable) override {
        reports.push_back({stage, std::string(message), cancellable});
    }
    struct Report {
        ProgressStage stage;
        std::string message;
        bool cancellable;
    };
    std::vector<Report> reports;
};

struct DeployEnv {
    // Sweeps hold fixtures derived from this one through a pointer to it.
    virtual ~DeployEnv() = default;

    UserEnvironment env;
    fs::path tmp = env.root / "tmp";
    // The temporary directory: TMPDIR here, TMP on Windows (GetTempPathW).
    EnvGuard tmp_env{"TMPDIR", path_to_utf8(tmp)};
    EnvGuard tmp_windows_env{"TMP", path_to_utf8(tmp)};
    // A directory that does not exist yet (a first install creates it).
    fs::path fresh = env.root / "Apps" / "Vorpa";
    int packages = 0;

    // The Uninstall key exists on every Windows installation.
    DeployEnv() {
        fs::create_directories(tmp);
        create_key(kUninstallRoot);
    }

    Status deploy(const fs::path& dir, const TestRelease& release) {
        const fs::path zip = env.root / ("package-" + std::to_string(++packages) + ".zip");
        test::write_file(zip, release.zip);
        auto file = platform::File::open(zip, {.access = platform::kAccessRead, .share = platform::kShareNone});
        if (!file) return fail(file.error().text());
        return deploy_package(dir, release.manifest, release.version, std::move(*file));
    }
    TaskResult uninstall(const fs::path& dir) {
        CancelState cancel;
        RecordingReporter reporter;
        return run_uninstall_flow(TaskRequest{dir, TaskKind::Uninstall}, cancel, reporter);
    }

    // The journals of every transaction so far, newest last.
    std::vector<fs::path> journals() const {
        std::vector<fs::path> found;
        const fs::path base = tmp / "vorpa-updater";
        if (!fs::exists(base)) return found;
        for (const auto& entry : fs::directory_iterator(base)) found.push_back(entry.path() / "journal.jsonl");
        std::sort(found.begin(), found.end());
        return found;
    }
    // The "state" of every record of the newest journal.
    std::vector<std::string> last_journal_states() const {
        std::vector<std::string> states;
        auto all = journals();
        if (all.empty()) return states;
        std::istringstream in(test::read_file(all.back()));
        for (std::string line; std::getline(in, line);) {
            auto at = line.find("\"state\":\"");
            if (at == std::string::npos) continue;
            at += 9;
            states.push_back(line.substr(at, line.find('"', at) - at));
        }
        return states;
    }
};

// What a task may change for the user: the install directory (without the updater's lock file,
// which the transaction never deletes), the registry store and both shortcut folders.
struct UserState {
    Tree install;
    std::string registry;
    Tree programs;
    Tree desktop;
    bool operator==(const UserState&) const = default;
};

inline void PrintTo(const UserState& state, std::ostream* out) {
    *out << "install:";
    for (const auto& [path, what] : state.install) *out << " " << path << "=" << what.substr(0, 16);
    *out << "\nregistry: " << state.registry << "\nprograms:";
    for (const auto& [path, what] : state.programs) *out << " " << path;
    *out << "\ndesktop:";
    for (const auto& [path, what] : state.desktop) *out << " " << path;
}

// The shortcuts of a folder by what they say: a saved .lnk also carries the times of the program
// and the folders on the way to it, which differ from one install to the next.
inline Tree shortcuts_of(const fs::path& dir) {
    Tree tree = tree_of(dir);
    for (auto& [relative, what] : tree)
        if (what.starts_with("file ") && relative.ends_with(".lnk"))
            what = "shortcut " + link_file(dir / path_from_utf8(relative));
    return tree;
}

inline UserState user_state(const UserEnvironment& env, const fs::path& install_dir) {
    // The registry by content: the order in which a key's values were written carries no meaning.
    UserState state{tree_of(install_dir), env.registry.contents_in_any_order(), shortcuts_of(env.programs),
                    shortcuts_of(env.desktop)};
    state.install.erase(".vorpa-updater-transaction.lock");
    return state;
}

}  // namespace vorpa::deploy::test_support
