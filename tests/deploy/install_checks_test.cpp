// install or repair through run_task, from the manifest to the point of no return, against a
// loopback HTTPS release service; the deployment is replaced by an observer.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>

#include "core/path_text.h"
#include "core/sha256.h"
#include "core/size_format.h"
#include "core/settings.h"
#include "deploy/install_flow.h"
#include "deploy/registered_installs.h"
#include "deploy/task_runner.h"
#include "platform/file.h"
#include "platform/os_error.h"
#include "platform/registry.h"
#include "support/host_links.h"
#include "support/network_env.h"
#include "support/recording_reporter.h"
#include "support/test_ca.h"
#include "support/test_server.h"
#include "support/version_block.h"
#include "support/zip_writer.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::RecordingReporter;
using test::Report;
using test::ScriptedResponse;
using test::ZipTestEntry;

// Drives `run_task` against a local HTTPS server that offers a generated ZIP and a JSON manifest,
// and checks what is handed to the deployment or which message ends the task. A test builds the
// release with `make_release`, may then alter the manifest or package, publishes both with
// `serve`, and starts the task. The callback registered in `SetUp` stands in for the deployment:
// `observe` records the received release in `handed_on` and returns a fixed outcome. Refusals go
// mostly through `expect_refused`, which compares the directory tree before and after the run. The
// cancel state and `handed_on` outlive a run, so tests that run repeatedly reset them.
constexpr const char* kPackagePath = "/downloads/vorpa-1.4.2.zip";

// Deterministic filler, so hashes and sizes repeat between runs. Each byte lies between seed and
// seed + 18: with seed 'a', index 0 gives 'a', 1 gives 'f', and 4 gives 'b' because 20 % 19 is 1.
// The i / 11 term shifts the pattern, which would otherwise repeat every 19 bytes. The highest
// seed used here, 'k', still ends within ASCII at '}'.
std::string sample_data(std::size_t size, char seed) {
    std::string data;
    data.reserve(size);
    for (std::size_t i = 0; data.size() < size; ++i) data += static_cast<char>(seed + (i * 5 + i / 11) % 19);
    return data;
}

// What the deployment received, as the observer found it.
struct HandedOn {
    bool called = false;
    // Read from wherever the file position stood at the handover, before any seek, so it shows
    // whether the package was rewound.
    std::string first_bytes;
    std::string whole_package;
    // True when a second open of the package by path fails with a sharing violation while the
    // release still holds its own handle.
    bool held_without_sharing = false;
    std::uint8_t cancel_value = 0;
    VerifiedRelease* release = nullptr;
    // Empty until the observer fills it, so a test must assert that it has a value before looking
    // inside.
    std::optional<Manifest> manifest;
    std::optional<SemVer> release_version;
    fs::path install_dir;
    fs::path job_dir;
    UninstallProgramStatus uninstall_program;
};

// Every file under a directory with its bytes, except the log and the maintenance lock, which
// the task itself keeps in the installer data directory.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    // Keyed by path relative to the root, in sorted order, so two snapshots compare equal whatever
    // order the iterator returned the entries in.
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        const std::string name = path_to_utf8(path.filename());
        if (name == "install.log" || name == "maintenance.lock") continue;
        std::string key = path_to_utf8(fs::relative(path, root));
        // Links are tested first because `is_directory` follows them. Recording the target also
        // shows a link that was redirected, and the default iteration does not descend through it.
        // Directories get a trailing slash and an empty value, so a leftover empty directory
        // counts as a difference too.
        if (it->is_symlink()) files[key] = "link:" + path_to_utf8(fs::read_symlink(path));
        else if (it->is_directory()) files[key + "/"] = "";
        else files[key] = test::read_file(path);
    }
    return files;
}

class InstallChecks : public ::testing::Test {
protected:
    // Members are initialised in declaration order, and the CA, the server, the environment guards
    // and the paths below are built from this one, so it has to stay first.
    test::NetworkTestEnv env;
    test::TestCa ca{env.dir()};
    std::unique_ptr<test::TestServer> server = test::TestServer::https(ca);
    // Both origins point at the same server, so its request counts cover primary and mirror
    // traffic together.
    EnvGuard primary{std::string(kPrimaryOriginVariable), server->origin()};
    EnvGuard mirror{std::string(kMirrorOriginVariable), server->origin()};
    EnvGuard anchors{std::string(kExtraCaFileVariable), path_to_utf8(ca.ca_file())};
    EnvGuard tmpdir{"TMPDIR", path_to_utf8(env.dir() / "tmp")};
    // The place where the tests expect job directories. A test that moves the local data folder
    // must change this as well, or `job_dirs` looks in the wrong directory.
    fs::path data_dir = env.dir() / "local" / "VorpaInstaller";
    fs::path install_dir = env.dir() / "apps" / "Vorpa";
    HandedOn handed_on;

    // The release as the service will offer it.
    std::vector<ZipTestEntry> entries = {
        {.name = "vorpa.exe", .data = sample_data(5000, 'a')},
        {.name = "resources/update/update.exe", .data = sample_data(700, 'k'), .method = 0},
        {.name = "resources/app/data.bin", .data = sample_data(300000, 'A'), .unix_mode = 0100644},
    };
    // Kept as editable JSON so that a test can falsify single fields between `make_release` and
    // `serve`.
    nlohmann::ordered_json manifest;
    std::string package;

    // Creates the parent of the install directory but not the directory itself, so a test starts
    // with an absent target unless it makes one.
    void SetUp() override {
        fs::create_directories(env.dir() / "tmp");
        fs::create_directories(env.dir() / "apps");
        // The callback captures the fixture, so `TearDown` replaces it with an empty one before
        // the fixture is destroyed.
        set_test_deployment([this](VerifiedRelease release, ProgressReporter&) { return observe(std::move(release)); });
    }
    void TearDown() override { set_test_deployment({}); }

    // The package from the entries (or from others) and a manifest that lists the entries.
    void make_release(const std::string& version = "1.4.2", const std::vector<ZipTestEntry>* packed = nullptr) {
        package = test::build_zip(packed ? *packed : entries);
        // The file list comes from the fixture's entries, while package size and digest come from
        // the archive actually built. With altered entries the download therefore still matches
        // the manifest, and the fault is left for the later comparison of archive and file list.
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const ZipTestEntry& e : entries)
            files.push_back({{"path", e.name}, {"size_bytes", e.data.size()}, {"sha256", sha256_hex(e.data)}});
        manifest = {
            {"schema_version", 1},
            {"product_id", "com.baizhou.vorpa"},
            {"platform", "windows-x64"},
            {"version", version},
            {"build", 42},
            {"package_url", server->url(kPackagePath)},
            {"package_size_bytes", package.size()},
            {"package_sha256", sha256_hex(package)},
            {"files", files},
        };
    }
    // The manifest is serialised here, so changes made to it after this call do not reach the
    // server.
    void serve() {
        server->on(std::string(kPrimaryManifestPath), ScriptedResponse::ok(manifest.dump()));
        server->on(kPackagePath, ScriptedResponse::ok(package));
    }

    // Runs inside `run_task` in place of the deployment and owns the release until it returns.
    // Failed reads leave the recorded strings empty, which the comparisons in the tests then
    // report.
    TaskResult observe(VerifiedRelease release) {
        handed_on.called = true;
        char head[4] = {};
        // Has to come before the seek below, which would hide a package handed on at the wrong
        // position.
        auto n = release.package.read(head, sizeof head);
        if (n) handed_on.first_bytes.assign(head, *n);
        // Reads the package again from the start, up to 1 GiB, for a byte comparison with what was
        // served.
        if (release.package.seek(0).ok()) {
            auto all = release.package.read_all(std::uint64_t{1} << 30);
            if (all) handed_on.whole_package = *all;
        }
        // This open permits all sharing itself, so a sharing violation can come only from how the
        // existing handle was opened. The release must still be alive at this point.
        auto other = platform::File::open(release.job_dir / "application.part",
                                          {.access = platform::kAccessRead, .share = platform::kShareAll});
        handed_on.held_without_sharing =
            !other.ok() && other.error().text() == platform::sharing_violation_error().text();
        // Reads the fixture's own cancel state, so the value means something only for runs started
        // with that object.
        handed_on.cancel_value = cancel.load();
        handed_on.manifest = release.manifest;
        handed_on.release_version = release.release_version;
        handed_on.install_dir = release.install_dir;
        handed_on.job_dir = release.job_dir;
        handed_on.uninstall_program = release.uninstall_program;
        return TaskResult::outcome({"observed", OutcomeCode::AppOpened});
    }

    // Shared by successive runs of one test. A run that reaches the deployment leaves it
    // committed, so it must be set back to running before the next one.
    CancelState cancel;
    RecordingReporter reporter;
    // Takes `install_dir` at the time of the call, so a test may redirect it beforehand.
    TaskResult run() { return run_task(TaskRequest{install_dir, TaskKind::InstallOrRepair}, cancel, reporter); }

    // Matches names that begin with "job". The directory iterator throws when `data_dir` does not
    // exist, so that directory must be there even for a task refused early.
    std::vector<std::string> job_dirs() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(data_dir))
            if (path_to_utf8(entry.path().filename()).rfind("job", 0) == 0) found.push_back(path_to_utf8(entry.path()));
        return found;
    }

    // A registered installation of the product at install_dir with this product version.
    void install_existing(const std::string& product_version) {
        fs::create_directories(install_dir);
        test::write_file(install_dir / "vorpa.exe",
                         test::elf_with_version_section(test::product_version_block("柏舟AI", product_version)));
        test::write_file(install_dir / "settings-of-the-user.txt", "keep");
        // The registry entry is what separates this directory from a foreign one: a non-empty
        // directory without it is refused, as `TheTargetIsCheckedBeforeAnyRequest` shows.
        auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser,
                                                 std::string(kUninstallRoot) + "\\" + std::string(kUninstallKey));
        // A failed assertion here returns from this helper only, and the calling test carries on.
        ASSERT_TRUE(key.ok());
        ASSERT_TRUE(key->set_value("InstallLocation", platform::registry_text_value(path_to_utf8(install_dir))).ok());
    }

    // Runs the task and expects it to end with the message, having touched nothing outside its
    // job directory and having removed that.
    void expect_refused(const std::string& message, const std::string& label, std::uint8_t cancel_after = CANCEL_RUNNING) {
        // Taken after the test has prepared its files, so a later difference stems from the run
        // itself.
        auto before = snapshot(env.dir());
        // Clears the record of an earlier run, which could otherwise make the deployment look
        // called.
        handed_on = {};
        cancel.value = CANCEL_RUNNING;
        TaskResult result = run();
        // Must stop here on success, since the next line reads the error text.
        ASSERT_TRUE(result.is_error()) << label;
        EXPECT_EQ(result.as_error(), message) << label;
        EXPECT_FALSE(handed_on.called) << label;
        // By default the state must still be running, which shows that the refusal came before the
        // task committed. A test that cancels passes the requested state instead.
        EXPECT_EQ(cancel.load(), cancel_after) << label;
        EXPECT_TRUE(job_dirs().empty()) << label;
        EXPECT_EQ(snapshot(env.dir()), before) << label;
    }
};

TEST_F(InstallChecks, AGoodReleaseIsHandedOnVerifiedAndRewound) {
    make_release();
    serve();
    TaskResult result = run();
    ASSERT_FALSE(result.is_error()) << result.as_error();
    EXPECT_EQ(result.as_outcome().message, "observed");

    ASSERT_TRUE(handed_on.called);
    // The signature of a ZIP local file header, found at offset 0 of the archive. Matching it
    // without a seek proves the rewind.
    EXPECT_EQ(handed_on.first_bytes, std::string("PK\x03\x04", 4));
    EXPECT_EQ(handed_on.whole_package, package);
    EXPECT_TRUE(handed_on.held_without_sharing);
    // At the handover the task is already past the point where a cancel could take effect.
    EXPECT_EQ(handed_on.cancel_value, CANCEL_COMMITTED);
    ASSERT_TRUE(handed_on.manifest);
    EXPECT_EQ(handed_on.manifest->version, "1.4.2");
    EXPECT_EQ(handed_on.manifest->files.size(), 3u);
    EXPECT_EQ(*handed_on.release_version, *parse_semver("1.4.2"));
    EXPECT_EQ(handed_on.install_dir, install_dir);
    EXPECT_EQ(handed_on.job_dir.parent_path(), data_dir);
    EXPECT_EQ(handed_on.uninstall_program, UninstallProgramStatus::absent());
    EXPECT_EQ(server->request_count(kPackagePath), 1u);

    // The stages in order; everything before the deployment may be cancelled.
    std::vector<ProgressStage> stages;
    // Collapses runs of the same stage, so Prepare, Prepare, Download becomes Prepare, Download. A
    // return to an earlier stage would add an element and fail the comparison.
    for (const Report& r : reporter.reports)
        if (stages.empty() || stages.back() != r.stage) stages.push_back(r.stage);
    EXPECT_EQ(stages, (std::vector<ProgressStage>{ProgressStage::Prepare, ProgressStage::Download, ProgressStage::Verify,
                                                  ProgressStage::Deploy}));
    EXPECT_EQ(reporter.reports.front().message, "正在读取和验证官网下载清单");
    for (const Report& r : reporter.reports) EXPECT_EQ(r.cancellable, r.stage != ProgressStage::Deploy);
    EXPECT_EQ(reporter.reports.back().message, "正在部署和登记，请等待安装结果");
    EXPECT_EQ(reporter.reports[reporter.reports.size() - 2].message, "正在核对 ZIP 和每个程序文件");
    // The download ends at 100 percent with its detail line.
    auto last_download = std::find_if(reporter.reports.rbegin(), reporter.reports.rend(),
                                      [](const Report& r) { return r.stage == ProgressStage::Download; });
    EXPECT_EQ(last_download->sub_step, 100);

    // The download's log line, and the job directory is gone.
    auto log = env.log_messages();
    // Stops before the elapsed time, which differs from run to run; the size is formatted with the
    // same function the test can call.
    const std::string done_prefix = fmt::format("程序包下载完成（{}，耗时 ", format_byte_size(package.size()));
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& m) { return m.rfind(done_prefix, 0) == 0; }), 1)
        << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_TRUE(job_dirs().empty());
    // The observer installs nothing, so a directory here would mean that the earlier steps had
    // created it.
    EXPECT_FALSE(fs::exists(install_dir));
}

TEST_F(InstallChecks, RepairAndUpdateOfARegisteredInstallation) {
    const std::pair<const char*, const char*> cases[] = {
        {"1.4.2.0", "1.4.2"},    // the same version: a repair
        {"1.3.9.0", "1.4.2"},    // an update
        {"1.4.2", "1.4.2+7"},    // build metadata ranks the release above
    };
    for (const auto& [installed, release] : cases) {
        install_existing(installed);
        make_release(release);
        serve();
        handed_on = {};
        TaskResult result = run();
        ASSERT_FALSE(result.is_error()) << installed << " -> " << release << ": " << result.as_error();
        EXPECT_TRUE(handed_on.called);
        EXPECT_EQ(handed_on.manifest->version, release);
        EXPECT_EQ(test::read_file(install_dir / "settings-of-the-user.txt"), "keep");
        // The finished run left the state committed, and the next case needs it running again.
        cancel.value = CANCEL_RUNNING;
    }
}

TEST_F(InstallChecks, EachBadReleaseEndsWithItsMessageBeforeTheDeployment) {
    const std::string kUnlisted = "ZIP 存在未列明或重复的文件";
    const std::string kMismatch = "程序包大小或 SHA-256 不符，未部署";
    // The two hooks act at different moments. Changed entries are packed before the digest is
    // taken, so the package still matches its manifest; changes to the release come afterwards and
    // can make the two disagree.
    struct Case {
        const char* name;
        // Changes the packed entries (the manifest lists the original ones).
        std::function<void(std::vector<ZipTestEntry>&)> entries;
        // Changes the manifest and the package after they were made.
        std::function<void(nlohmann::ordered_json&, std::string&)> release;
        std::string message;
    };
    // The two size cases end differently. Listing one byte too many lets the download finish and
    // fails the comparison, while listing one byte too few makes the last byte exceed the limit
    // during the transfer.
    const std::vector<Case> cases = {
        {"another product", {}, [](auto& m, auto&) { m["product_id"] = "com.baizhou.other"; }, "此安装器不支持该发布清单或产品平台"},
        {"another platform", {}, [](auto& m, auto&) { m["platform"] = "windows-arm64"; }, "此安装器不支持该发布清单或产品平台"},
        {"package shorter than listed", {}, [](auto& m, auto&) { m["package_size_bytes"] = m["package_size_bytes"].template get<std::uint64_t>() + 1; }, kMismatch},
        {"package longer than listed", {}, [](auto& m, auto&) { m["package_size_bytes"] = m["package_size_bytes"].template get<std::uint64_t>() - 1; }, "下载内容超过清单允许的大小"},
        {"package digest differs", {}, [](auto& m, auto&) { m["package_sha256"] = std::string(64, 'e'); }, kMismatch},
        {"extra file", [](auto& e) { e.push_back({.name = "resources/extra.dll", .data = "x"}); }, {}, kUnlisted},
        {"missing file", {}, [](auto& m, auto&) { m["files"].push_back({{"path", "resources/missing.dat"}, {"size_bytes", 1}, {"sha256", std::string(64, 'a')}}); }, "ZIP 缺少清单里的文件"},
        {"duplicate", [](auto& e) { e.push_back(e[0]); }, {}, kUnlisted},
        {"directory entry", [](auto& e) { e.insert(e.begin() + 1, {.name = "resources/", .data = "", .method = 0}); }, {}, kUnlisted},
        {"link entry", [](auto& e) { e[1].unix_mode = 0120777; }, {}, "ZIP 文件类型或大小不符 resources/update/update.exe"},
        {"file size differs", {}, [](auto& m, auto&) { m["files"][2]["size_bytes"] = 299999; }, "ZIP 文件类型或大小不符 resources/app/data.bin"},
        {"file hash differs", {}, [](auto& m, auto&) { m["files"][0]["sha256"] = std::string(64, 'F'); }, "解压后的文件指纹与清单不符 vorpa.exe"},
        {"damaged file data", [](auto& e) { e[2].crc = 7; }, {}, "程序包解压或 CRC 校验失败"},
        {"truncated archive", {},
         [](auto& m, auto& p) {
             // Cuts the end off the archive, where ZIP keeps its central directory. Size and
             // digest are then recomputed, because otherwise the mismatch message would come first
             // and the archive check would not be reached.
             p.resize(p.size() * 2 / 3);
             m["package_size_bytes"] = p.size();
             m["package_sha256"] = sha256_hex(p);
         },
         "程序包不是有效 ZIP"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so changes do not pile up and the fixture's entries remain
        // the list the manifest is made from.
        std::vector<ZipTestEntry> packed = entries;
        // Cases leave the hook they don't need empty, and calling an empty `std::function` throws.
        if (c.entries) c.entries(packed);
        make_release("1.4.2", &packed);
        if (c.release) c.release(manifest, package);
        serve();
        expect_refused(c.message, c.name);
    }
}

TEST_F(InstallChecks, AnOlderReleaseLeavesTheInstallationAlone) {
    install_existing("1.5.0.0");
    make_release("1.4.2");
    serve();
    expect_refused("官网程序版本低于本机版本，请保留当前安装", "older");
    // The version is compared from the manifest alone, before the package is requested.
    EXPECT_EQ(server->request_count(kPackagePath), 0u);

    install_existing("1.4.2.0");
    // A pre-release ranks below the plain version with the same numbers, so 1.4.2-rc.1 counts as
    // older than the installed 1.4.2.0.
    make_release("1.4.2-rc.1");
    serve();
    expect_refused("官网程序版本低于本机版本，请保留当前安装", "pre-release");
}

TEST_F(InstallChecks, ACancelDuringTheDownloadEndsTheTask) {
    make_release();
    // A large body that stalls part way, so the cancel meets the transfer.
    const std::uint64_t size = 64ull * 1024 * 1024;
    auto response = ScriptedResponse::ok("");
    response.generated_body_size = size;
    // 4 of 64 MiB is 6.25 percent, enough for progress above zero to be reported before the body
    // stalls.
    response.stall_after_bytes = 4 * 1024 * 1024;
    // The manifest must describe the generated body. With the small archive's size left in place,
    // the download would be refused as too large instead of being cancelled.
    manifest["package_size_bytes"] = size;
    manifest["package_sha256"] = test::generated_body_sha256(size);
    server->on(std::string(kPrimaryManifestPath), ScriptedResponse::ok(manifest.dump()));
    server->on(kPackagePath, response);
    // Waits for progress above zero, so the request falls inside the transfer and not before it.
    reporter.on_report = [this](const Report& r) {
        if (r.stage == ProgressStage::Download && r.sub_step > 0) cancel.request_cancel();
    };
    expect_refused("已取消操作", "cancel during the download", CANCEL_REQUESTED);
    auto log = env.log_messages();
    // A cancelled transfer must not be logged as completed.
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& m) { return m.rfind("程序包下载完成", 0) == 0; }));
}

TEST_F(InstallChecks, ACancelAtEachLaterCheckEndsTheTask) {
    // A cancel requested when a stage is reported is seen by the next check of that stretch.
    for (ProgressStage stage : {ProgressStage::Prepare, ProgressStage::Verify}) {
        make_release();
        serve();
        // A new state for each stage, passed to `run_task` directly because `run` would use the
        // fixture's one, which this callback doesn't touch.
        CancelState fresh;
        reporter.reports.clear();
        // Holds a reference to the state of this iteration, so it must be replaced before the
        // reporter serves another run.
        reporter.on_report = [&fresh, stage](const Report& r) {
            if (r.stage == stage) fresh.request_cancel();
        };
        auto before = snapshot(env.dir());
        TaskResult result = run_task(TaskRequest{install_dir, TaskKind::InstallOrRepair}, fresh, reporter);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.as_error(), "已取消操作");
        EXPECT_FALSE(handed_on.called);
        EXPECT_TRUE(job_dirs().empty());
        EXPECT_EQ(snapshot(env.dir()), before);
    }
}

TEST_F(InstallChecks, TheTargetIsCheckedBeforeAnyRequest) {
    make_release();
    serve();
    fs::create_directories(install_dir);
    // One unregistered file is enough to make the directory foreign. The release on offer is good,
    // so the refusal can come only from the target.
    test::write_file(install_dir / "someone-elses.txt", "x");
    expect_refused("此目录已有其他文件，请选择空目录或已登记的 Vorpa 安装目录", "foreign directory");
    // Not even the manifest was fetched.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(InstallChecks, TheDefaultFolderBelowALinkedLocalAppDataIsRefusedBeforeAnyRequest) {
    // LOCALAPPDATA moved elsewhere and reached through a link: the default folder in it lies on
    // a way through that link. The user is told so before anything is fetched.
    make_release();
    serve();
    // Created before the run because `job_dirs` lists this directory afterwards.
    fs::create_directories(env.dir() / "moved" / "VorpaInstaller");
    VORPA_ASSERT_HOST_SYMLINK(env.dir() / "moved", env.dir() / "linked");
    EnvGuard linked("LOCALAPPDATA", path_to_utf8(env.dir() / "linked"));
    // The real path, while `install_dir` below goes through the link, which is what the task has
    // to notice.
    data_dir = env.dir() / "moved" / "VorpaInstaller";
    install_dir = env.dir() / "linked" / "Programs" / "Vorpa";
    expect_refused("安装目录经过链接或重解析点", "default folder");
    EXPECT_TRUE(server->requests().empty());
    // Looks behind the link by the real path, where a folder created through it would appear.
    EXPECT_FALSE(fs::exists(env.dir() / "moved" / "Programs"));
}

}  // namespace
}  // namespace vorpa::deploy
