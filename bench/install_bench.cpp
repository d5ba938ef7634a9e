// End-to-end install benchmark: a first install of a package of 2,000 files and 256 MiB (made by
// Info-ZIP's zip, with the test product as vorpa.exe) from a loopback HTTPS release service,
// through run_task as the installer runs it (manifest, checks, download, verification, staging,
// deployment in place, publication, registration, shortcuts, then the product's start and its
// ready wait), against `curl -s -o` + `sha256sum` + `unzip -q` of the same package from the same
// server. Prints the median times, their ratio, the phases of ours, and the peak resident memory
// of both.
//
// Usage: install_bench [--files=N] [--mib=N] [--runs=N]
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
constexpr const char* kPackagePath = "/downloads/vorpa-windows-x64.zip";

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// The test product carrying the product's version resource (the ".vorpa_version" section of the
// Linux build); it reports ready at once and exits.
std::string product_program(const fs::path& work) {
    const fs::path exe = work / "product.exe";
    const fs::path block = work / "version-block.bin";
    fs::copy_file(VORPA_TEST_PRODUCT, exe);
    test::write_file(block, test::product_version_block("柏舟AI", kVersion));
    const std::string command = "objcopy --add-section .vorpa_version='" + block.string() + "' '" + exe.string() + "'";
    if (std::system(command.c_str()) != 0) die("objcopy failed: " + command);
    std::string bytes = test::read_file(exe);
    fs::remove(exe);
    fs::remove(block);
    return bytes;
}

std::string manifest_json(const std::string& package_url, std::uint64_t package_size, const std::string& package_sha256,
                          const std::vector<ReleaseFile>& records) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& r : records) files.push_back({{"path", r.path}, {"size_bytes", r.size_bytes}, {"sha256", r.sha256}});
    nlohmann::ordered_json manifest = {
        {"schema_version", 1},         {"product_id", "com.baizhou.vorpa"},
        {"platform", "windows-x64"},   {"version", kVersion},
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
void check_installed(const fs::path& dir, const std::vector<ReleaseFile>& records) {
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
    if (version != kVersion) die("the installation is not registered");
}

void sync_disks() {
    if (std::system("sync") != 0) die("sync failed");
}

}  // namespace

int main(int argc, char** argv) {
    PackageOptions options = parse_package_options(argc, argv, "install_bench");
    test::NetworkTestEnv net;  // no proxy or trust setting of the machine in effect
    const fs::path work = fs::canonical(net.dir());
    auto records = build_package(work, options, {.directory_entries = false, .program = product_program(work)});
    const fs::path package_file = work / "package.zip";
    const std::string package_sha256 = file_sha256(package_file);
    const std::uint64_t package_size = fs::file_size(package_file);

    test::TestCa ca(work);
    auto server = test::TestServer::https(ca);
    test::ScriptedResponse package = test::ScriptedResponse::ok(test::read_file(package_file));
    package.write_size = 256 * 1024;
    server->on(kPackagePath, std::move(package));
    fs::remove(package_file);
    server->on(std::string(kPrimaryManifestPath),
               test::ScriptedResponse::ok(manifest_json(server->url(kPackagePath), package_size, package_sha256, records)));
    EnvGuard primary(std::string(kPrimaryOriginVariable), server->origin());
    EnvGuard mirror(std::string(kMirrorOriginVariable), server->origin());
    EnvGuard anchors(std::string(kExtraCaFileVariable), ca.ca_file().string());

    std::vector<double> ours, reference;
    std::vector<Phases> phases;
    long ours_peak = 0, reference_peak = 0;
    for (int run = 0; run < options.runs; ++run) {
        const fs::path root = work / fmt::format("run-{}", run + 1);
        {
            FreshUser user(root);
            sync_disks();
            StageClock clock;
            CancelState cancel;
            reset_peak_rss();
            const long before = peak_rss_kib();
            clock.start = Clock::now();
            TaskResult result =
                deploy::run_task(TaskRequest{user.install_dir, TaskKind::InstallOrRepair}, cancel, clock);
            const double total = seconds_since(clock.start);
            ours_peak = std::max(ours_peak, peak_rss_kib() - before);
            if (result.is_error()) die("install failed: " + result.as_error());
            if (result.as_outcome().code != OutcomeCode::AppOpened) die("install ended: " + result.as_outcome().message);
            check_installed(user.install_dir, records);
            ours.push_back(total);
            using enum ProgressStage;
            phases.push_back({clock.at(Download), clock.at(Verify) - clock.at(Download),
                              clock.at(Deploy) - clock.at(Verify), clock.at(Launch) - clock.at(Deploy),
                              total - clock.at(Launch)});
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

        std::printf("run %d: ours %.3f s, curl -s -o + sha256sum + unzip -q %.3f s\n", run + 1, ours.back(),
                    reference.back());
    }

    auto phase = [&](double Phases::*member) {
        std::vector<double> values;
        for (const auto& p : phases) values.push_back(p.*member);
        return median(values);
    };
    const double o = median(ours), r = median(reference);
    std::printf("first install of %d files, %llu MiB (package %.1f MiB) over loopback HTTPS, median of %d\n",
                options.files, static_cast<unsigned long long>(options.mib),
                static_cast<double>(package_size) / (1024.0 * 1024.0), options.runs);
    std::printf("  ours (run_task):                    %.3f s\n", o);
    std::printf("    manifest and checks %.3f s, download %.3f s, verification %.3f s,\n"
                "    staging, deployment and registration %.3f s, product start to ready %.3f s\n",
                phase(&Phases::checks), phase(&Phases::download), phase(&Phases::verify), phase(&Phases::deploy),
                phase(&Phases::launch));
    std::printf("  curl -s -o + sha256sum + unzip -q:  %.3f s\n", r);
    std::printf("  ratio ours/reference:               %.2f\n", o / r);
    std::printf("  peak resident memory added by our install: %ld KiB\n", ours_peak);
    std::printf("  peak resident memory of the reference (largest of its processes): %ld KiB\n", reference_peak);
    return 0;
}
