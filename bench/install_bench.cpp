// End-to-end install benchmark: a first install of a package of 2,000 files and 256 MiB (made by
// Info-ZIP's zip, with the test product as vorpa.exe) from a loopback HTTPS release service,
// through run_task as the installer runs it (manifest, checks, download, verification, staging,
// deployment in place, publication, registration, shortcuts, then the product's start and its
// ready wait), against `curl -s -o` + `sha256sum` + `unzip -q` of the same package from the same
// server. Prints the median times, their ratio, the phases of ours, and the peak resident memory
// of both. With --upgrade, every run then upgrades that installation in place to a release of
// the same names and sizes in which every file changed, and the upgrade is printed too, with its
// ratio against the first install.
//
// Usage: install_bench [--upgrade] [--files=N] [--mib=N] [--runs=N]
// Every run installs for a fresh user (LOCALAPPDATA, XDG directories, HOME and TMPDIR) below the
// temporary directory (TMPDIR chooses the disk). Our install flushes every file it writes;
// curl and unzip flush nothing, so on a real disk the flushes weigh. Every step starts with
// nothing left to write back (sync, not timed).
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "core/progress_reporter.h"
#include "core/settings.h"
#include "core/task_types.h"
#include "deploy/registered_installs.h"
#include "deploy/task_runner.h"
#include "deploy/webview2_runtime.h"
#include "platform/registry.h"
#include "support/network_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_server.h"
#include "support/version_block.h"

namespace {

using namespace vorpa;
using namespace vorpa::bench;
using test::EnvGuard;

constexpr const char* kVersion = "1.0.0";
constexpr const char* kUpgradeVersion = "1.1.0";
constexpr const char* kPackagePath = "/downloads/vorpa-windows-x64.zip";
constexpr const char* kUpgradePackagePath = "/downloads/vorpa-windows-x64-1.1.0.zip";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// The test product carrying the product's version resource (the ".vorpa_version" section of the
// Linux build); it reports ready at once and exits.
std::string product_program(const fs::path& work, const char* version) {
    const fs::path exe = work / "product.exe";
    const fs::path block = work / "version-block.bin";
    fs::copy_file(VORPA_TEST_PRODUCT, exe);
    test::write_file(block, test::product_version_block("柏舟AI", version));
    const std::string command = "objcopy --add-section .vorpa_version='" + block.string() + "' '" + exe.string() + "'";
    if (std::system(command.c_str()) != 0) die("objcopy failed: " + command);
    std::string bytes = test::read_file(exe);
    fs::remove(exe);
    fs::remove(block);
    return bytes;
}

std::string manifest_json(const char* version, const std::string& package_url, std::uint64_t package_size, const std::string& package_sha256,
                          const std::vector<ReleaseFile>& records) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& r : records) files.push_back({{"path", r.path}, {"size_bytes", r.size_bytes}, {"sha256", r.sha256}});
    nlohmann::ordered_json manifest = {
        {"schema_version", 1},         {"product_id", "com.baizhou.vorpa"},
        {"platform", "windows-x64"},   {"version", version},
        {"build", 1},                  {"package_url", package_url},
        {"package_size_bytes", package_size}, {"package_sha256", package_sha256},
        {"files", files},
    };
    return manifest.dump();
}

// A user who has never installed: every directory the installer reads or writes is new, a
// WebView2 runtime is registered (so the runtime step downloads nothing), and the Uninstall key
// exists as on every Windows installation.
struct FreshUser {
    fs::path root;
    fs::path install_dir = root / "Programs" / "Vorpa";
    std::vector<std::unique_ptr<EnvGuard>> env;

    explicit FreshUser(fs::path dir) : root(std::move(dir)) {
        const std::pair<const char*, fs::path> variables[] = {
            {"LOCALAPPDATA", root / "local"},    {"XDG_CONFIG_HOME", root / "config"},
            {"XDG_DATA_HOME", root / "share"},   {"HOME", root / "home"},
            {"XDG_DESKTOP_DIR", root / "home" / "Desktop"}, {"TMPDIR", root / "tmp"},
        };
        for (const auto& [name, path] : variables) {
            fs::create_directories(path);
            env.push_back(std::make_unique<EnvGuard>(name, path.string()));
        }
        fs::create_directories(root / "share" / "applications");
        fs::create_directories(install_dir.parent_path());
        auto uninstall = platform::create_registry_key(platform::RegistryHive::CurrentUser, vorpa::kUninstallRoot);
        auto runtime = platform::create_registry_key(platform::RegistryHive::CurrentUser, deploy::WEBVIEW2_CLIENT_KEY);
        if (!uninstall || !runtime || !runtime->set_value("pv", platform::registry_text_value("120.0.2210.91")).ok())
            die("cannot prepare the registry stand-in");
    }
};

// The time of the first report of every stage, from the start of the task.
class StageClock : public ProgressReporter {
public:
    Clock::time_point start = Clock::now();
    std::map<ProgressStage, double> first;

    void report_progress(ProgressStage stage, std::uint8_t, std::string_view, bool) override {
        first.try_emplace(stage, seconds_since(start));
    }
    double at(ProgressStage stage) const {
        auto found = first.find(stage);
        if (found == first.end()) die(fmt::format("the install reported no stage {}", static_cast<int>(stage)));
        return found->second;
    }
};

struct Phases {
    double checks, download, verify, deploy, launch;
};

// Every program file as the manifest records it, our uninstall.exe, and the registration.
void check_installed(const fs::path& dir, const std::vector<ReleaseFile>& records, const char* expected_version) {
    for (const auto& r : records) {
        const fs::path file = dir / r.path;
        if (!fs::is_regular_file(file) || fs::file_size(file) != r.size_bytes || file_sha256(file) != r.sha256)
            die("installed file differs from the package: " + r.path);
    }
    if (!fs::is_regular_file(dir / "uninstall.exe")) die("no uninstall.exe in the install directory");
    auto key = platform::open_registry_key(platform::RegistryHive::CurrentUser,
                                           std::string(vorpa::kUninstallRoot) + "\\" + std::string(vorpa::kUninstallKey));
    std::optional<std::string> version;
    if (key)
        if (auto text = key->query_text("DisplayVersion")) version = *text;
    if (version != expected_version) die("the installation is not registered");
}

void sync_disks() {
    if (std::system("sync") != 0) die("sync failed");
}

// One run of the installer's whole task for the user; its time and phases.
struct TaskRun {
    double total;
    Phases phases;
};

TaskRun run_install(const FreshUser& user, long& peak) {
    sync_disks();
    StageClock clock;
    CancelState cancel;
    reset_peak_rss();
    const long before = peak_rss_kib();
    clock.start = Clock::now();
    TaskResult result = deploy::run_task(TaskRequest{user.install_dir, TaskKind::InstallOrRepair}, cancel, clock);
    const double total = seconds_since(clock.start);
    peak = std::max(peak, peak_rss_kib() - before);
    if (result.is_error()) die("install failed: " + result.as_error());
    if (result.as_outcome().code != OutcomeCode::AppOpened) die("install ended: " + result.as_outcome().message);
    using enum ProgressStage;
    return {total,
            {clock.at(Download), clock.at(Verify) - clock.at(Download), clock.at(Deploy) - clock.at(Verify),
             clock.at(Launch) - clock.at(Deploy), total - clock.at(Launch)}};
}

double phase_median(const std::vector<Phases>& phases, double Phases::*member) {
    std::vector<double> values;
    for (const auto& p : phases) values.push_back(p.*member);
    return median(values);
}

void print_phases(const std::vector<Phases>& phases) {
    std::printf("    manifest and checks %.3f s, download %.3f s, verification %.3f s,\n"
                "    staging, deployment and registration %.3f s, product start to ready %.3f s\n",
                phase_median(phases, &Phases::checks), phase_median(phases, &Phases::download),
                phase_median(phases, &Phases::verify), phase_median(phases, &Phases::deploy),
                phase_median(phases, &Phases::launch));
}

}  // namespace

int main(int argc, char** argv) {
    bool upgrade = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::string(argv[i]) == "--upgrade") upgrade = true;
        else args.push_back(argv[i]);
    }
    PackageOptions options = parse_package_options(static_cast<int>(args.size()), args.data(), "install_bench [--upgrade]");
    test::NetworkTestEnv net;  // no proxy or trust setting of the machine in effect
    const fs::path work = fs::canonical(net.dir());
    auto records = build_package(work, options, {.directory_entries = false, .program = product_program(work, kVersion)});
    const fs::path package_file = work / "package.zip";
    const std::string package_sha256 = file_sha256(package_file);
    const std::uint64_t package_size = fs::file_size(package_file);

    test::TestCa ca(work);
    auto server = test::TestServer::https(ca);
    test::ScriptedResponse package = test::ScriptedResponse::ok(test::read_file(package_file));
    package.write_size = 256 * 1024;
    server->on(kPackagePath, std::move(package));
    fs::remove(package_file);
    const std::string first_manifest = manifest_json(kVersion, server->url(kPackagePath), package_size, package_sha256, records);
    server->on(std::string(kPrimaryManifestPath), test::ScriptedResponse::ok(first_manifest));

    // The upgrade: the same names and sizes, every file's bytes new, vorpa.exe of the new version.
    std::vector<ReleaseFile> upgrade_records;
    std::string upgrade_manifest;
    if (upgrade) {
        upgrade_records = build_package(work, options,
                                        {.directory_entries = false,
                                         .program = product_program(work, kUpgradeVersion),
                                         .seed = 43,
                                         .package_name = "upgrade.zip"});
        const fs::path upgrade_file = work / "upgrade.zip";
        for (std::size_t i = 0; i < records.size(); ++i)
            if (records[i].sha256 == upgrade_records[i].sha256) die("the upgrade leaves a file unchanged: " + records[i].path);
        test::ScriptedResponse body = test::ScriptedResponse::ok(test::read_file(upgrade_file));
        body.write_size = 256 * 1024;
        server->on(kUpgradePackagePath, std::move(body));
        upgrade_manifest = manifest_json(kUpgradeVersion, server->url(kUpgradePackagePath), fs::file_size(upgrade_file),
                                         file_sha256(upgrade_file), upgrade_records);
        fs::remove(upgrade_file);
    }
    EnvGuard primary(std::string(kPrimaryOriginVariable), server->origin());
    EnvGuard mirror(std::string(kMirrorOriginVariable), server->origin());
    EnvGuard anchors(std::string(kExtraCaFileVariable), ca.ca_file().string());

    std::vector<double> ours, reference, upgrades;
    std::vector<Phases> phases, upgrade_phases;
    long ours_peak = 0, reference_peak = 0, upgrade_peak = 0;
    for (int run = 0; run < options.runs; ++run) {
        const fs::path root = work / fmt::format("run-{}", run + 1);
        {
            FreshUser user(root);
            TaskRun first = run_install(user, ours_peak);
            check_installed(user.install_dir, records, kVersion);
            ours.push_back(first.total);
            phases.push_back(first.phases);
            if (upgrade) {
                server->on(std::string(kPrimaryManifestPath), test::ScriptedResponse::ok(upgrade_manifest));
                TaskRun next = run_install(user, upgrade_peak);
                server->on(std::string(kPrimaryManifestPath), test::ScriptedResponse::ok(first_manifest));
                check_installed(user.install_dir, upgrade_records, kUpgradeVersion);
                upgrades.push_back(next.total);
                upgrade_phases.push_back(next.phases);
            }
        }
        fs::remove_all(root);

        const fs::path ref = work / fmt::format("reference-{}", run + 1);
        fs::create_directories(ref);
        sync_disks();
        const std::string zip = (ref / "package.zip").string();
        MeasuredRun measured = run_measured(fmt::format(
            "curl -s --cacert '{}' -o '{}' '{}' && sha256sum '{}' && unzip -q '{}' -d '{}'", ca.ca_file().string(), zip,
            server->url(kPackagePath), zip, zip, (ref / "tree").string()));
        if (!measured.succeeded || measured.output.substr(0, 64) != package_sha256)
            die("reference failed: " + measured.output);
        reference.push_back(measured.seconds);
        reference_peak = std::max(reference_peak, measured.peak_rss_kib);
        fs::remove_all(ref);

        if (upgrade)
            std::printf("run %d: ours %.3f s, upgrade %.3f s, curl -s -o + sha256sum + unzip -q %.3f s\n", run + 1,
                        ours.back(), upgrades.back(), reference.back());
        else
            std::printf("run %d: ours %.3f s, curl -s -o + sha256sum + unzip -q %.3f s\n", run + 1, ours.back(),
                        reference.back());
    }

    const double o = median(ours), r = median(reference);
    std::printf("first install of %d files, %llu MiB (package %.1f MiB) over loopback HTTPS, median of %d\n",
                options.files, static_cast<unsigned long long>(options.mib),
                static_cast<double>(package_size) / (1024.0 * 1024.0), options.runs);
    std::printf("  ours (run_task):                    %.3f s\n", o);
    print_phases(phases);
    std::printf("  curl -s -o + sha256sum + unzip -q:  %.3f s\n", r);
    std::printf("  ratio ours/reference:               %.2f\n", o / r);
    std::printf("  peak resident memory added by our install: %ld KiB\n", ours_peak);
    std::printf("  peak resident memory of the reference (largest of its processes): %ld KiB\n", reference_peak);
    if (upgrade) {
        const double u = median(upgrades);
        std::printf("upgrade in place to a release of the same size with every file changed, median of %d\n", options.runs);
        std::printf("  ours (run_task):                    %.3f s\n", u);
        print_phases(upgrade_phases);
        std::printf("  ratio upgrade/first install:        %.2f\n", u / o);
        std::printf("  ratio upgrade/reference:            %.2f\n", u / r);
        std::printf("  peak resident memory added by the upgrade: %ld KiB\n", upgrade_peak);
    }
    return 0;
}
