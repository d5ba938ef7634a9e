// The pieces of the local demo release on their own: the release it builds passes the
// installer's manifest rules, the service serves it over HTTPS to the installer's own clients,
// the demo product reports ready and carries the version the installer reads, and the runtime
// seed satisfies the installer's runtime check.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/sha256.h"
#include "deploy/launch.h"
#include "deploy/webview2_runtime.h"
#include "demo_release.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system_queries.h"
#include "release/download_url.h"
#include "release/https_clients.h"
#include "release/manifest.h"
#include "release/route_loop.h"
#include "support/demo_programs.h"
#include "support/network_env.h"
#include "support/process_end.h"
#include "support/temp_dir.h"
#include "support/test_server.h"
#include "transaction/zip_reader.h"

namespace vorpa {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_file;

// The ProductVersion built into the product ("1.0.0.0") as the installer reads it.
const std::string kVersion = [] {
    std::string v = VORPA_DEMO_PRODUCT_VERSION;
    return v.substr(0, v.rfind('.'));
}();

// Text that does not parse becomes an exception, which GoogleTest reports as a failure of the
// running test, so callers can compare the result directly.
SemVer semver(const std::string& text) {
    auto v = parse_semver(text);
    if (!v) throw std::runtime_error("not a version: " + text);
    return *v;
}

// Every entry of a ZIP file: name, Unix mode and the data's SHA-256.
struct Entry {
    std::string name;
    // Empty when the archive reader reports no Unix mode for the entry.
    std::optional<std::uint32_t> mode;
    std::string sha256;
};
// Reads the archive with the installer's own ZIP reader, so a package that this reader cannot open
// or unpack throws here and fails the test. Entries keep the order of the archive, which lets the
// caller compare them with the manifest by index.
std::vector<Entry> zip_entries(const fs::path& path) {
    auto file = platform::File::open(path, {.access = platform::kAccessRead, .share = platform::kShareRead});
    if (!file) throw std::runtime_error("open zip");
    auto archive = zip::ZipArchive::open(std::move(*file));
    if (!archive) throw std::runtime_error(archive.error());
    std::vector<Entry> out;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto reader = archive->open_entry(i);
        if (!reader) throw std::runtime_error(reader.error());
        Sha256 digest;
        char buffer[65536];
        for (;;) {
            auto n = reader->read(buffer, sizeof buffer);
            if (!n) throw std::runtime_error(n.error());
            // A read of zero bytes marks the end of the entry. The data is hashed piece by piece,
            // so an entry of any size needs only this one buffer.
            if (*n == 0) break;
            digest.update(buffer, *n);
        }
        out.push_back({archive->entry(i).name, archive->entry(i).unix_mode, digest.finish_hex()});
    }
    return out;
}

TEST(DemoRelease, ManifestPassesEveryRuleAndDescribesThePackage) {
    test::TempDir dir;
    // The build number and the origin must come back in the manifest: build 7, and a package
    // address made of this origin and the download path.
    auto release = demo::build_demo_release(test::kDemoProduct, test::kDemoUpdater, 7, "https://127.0.0.1:4443");
    ASSERT_TRUE(release.ok()) << release.error();
    EXPECT_EQ(release->version, kVersion);

    auto manifest = release::parse_release_manifest(release->manifest);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->schema_version, 1u);
    EXPECT_EQ(manifest->product_id, "com.baizhou.vorpa");
    EXPECT_EQ(manifest->platform, "windows-x64");
    EXPECT_EQ(manifest->version, kVersion);
    EXPECT_EQ(manifest->build, 7u);
    EXPECT_EQ(manifest->package_url, "https://127.0.0.1:4443/download/vorpa-windows-x64.zip");
    EXPECT_EQ(manifest->package_size_bytes, release->package.size());
    EXPECT_EQ(manifest->package_sha256, sha256_hex(release->package));

    const std::string product = read_file(test::kDemoProduct);
    const std::string updater = read_file(test::kDemoUpdater);
    // Fatal, because the checks below index both files; a shorter list would be read out of
    // bounds.
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[0].path, "vorpa.exe");
    EXPECT_EQ(manifest->files[0].size_bytes, product.size());
    EXPECT_EQ(manifest->files[0].sha256, sha256_hex(product));
    EXPECT_EQ(manifest->files[1].path, "resources/update/update.exe");
    EXPECT_EQ(manifest->files[1].size_bytes, updater.size());
    EXPECT_EQ(manifest->files[1].sha256, sha256_hex(updater));

    // The package holds exactly those files, runnable when unpacked.
    test::write_file(dir / "package.zip", release->package);
    auto entries = zip_entries(dir / "package.zip");
    ASSERT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(entries[i].name, manifest->files[i].path);
        EXPECT_EQ(entries[i].sha256, manifest->files[i].sha256);
        // Octal 0100755 is a regular file that its owner may write and everyone may read and run.
        // An entry without a Unix mode fails too, as an empty optional equals no value.
        EXPECT_EQ(entries[i].mode, 0100755u);
    }

    // Built twice from the same programs: the same bytes.
    auto again = demo::build_demo_release(test::kDemoProduct, test::kDemoUpdater, 7, "https://127.0.0.1:4443");
    // Whole byte strings are compared, so the order of entries and their recorded times count as
    // well: a clock value taken into the package or the manifest could break this.
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->package, release->package);
    EXPECT_EQ(again->manifest, release->manifest);
}

TEST(DemoRelease, AProgramWithoutTheProductsVersionIsRefused) {
    // The updater carries no version block: it cannot stand in for vorpa.exe.
    auto release = demo::build_demo_release(test::kDemoUpdater, test::kDemoUpdater, 1, "https://127.0.0.1:4443");
    // The program passed as the product is the one refused; the same updater is accepted as second
    // argument in the test above. Searching for part of the message leaves the text around it free
    // to change.
    ASSERT_FALSE(release.ok());
    EXPECT_NE(release.error().find("目标文件没有可核实的 Vorpa 产品版本"), std::string::npos) << release.error();
}

TEST(DemoRelease, CorruptedPackageKeepsItsSizeAndChangesItsDigest) {
    const std::string package = demo::pack_release_zip({{"vorpa.exe", "program"}, {"resources/update/update.exe", "u"}});
    // The unchanged size matters: a check of the size alone would let the copy through, so only
    // the digest can tell it from the package.
    const std::string corrupted = demo::corrupted_copy(package);
    EXPECT_EQ(corrupted.size(), package.size());
    EXPECT_NE(sha256_hex(corrupted), sha256_hex(package));
}

TEST(DemoProduct, CarriesTheVersionTheInstallerReads) {
    test::TempDir dir;
    // The copy needs the name vorpa.exe, because installed_app_version is given only the
    // directory.
    fs::copy_file(test::kDemoProduct, dir / "vorpa.exe");
    auto version = platform::installed_app_version(dir.path());
    ASSERT_TRUE(version.ok()) << version.error();
    // There are two layers to check before the double dereference below: the query may fail, or it
    // may succeed and find no version.
    ASSERT_TRUE(version->has_value());
    EXPECT_EQ(**version, semver(kVersion));
    auto text = platform::read_product_version(dir / "vorpa.exe");
    ASSERT_TRUE(text.ok());
    // The raw text keeps all four parts, while the parsed version above is compared with the
    // three-part one.
    EXPECT_EQ(*text, VORPA_DEMO_PRODUCT_VERSION);
}

// Ends the product whose process id it wrote into its pid file, and waits until it is gone.
void end_product(const fs::path& pid_file) {
    // The pid file must exist and begin with a number: std::stol throws on empty or other text,
    // which fails the test before a signal is sent.
    const std::string text = read_file(pid_file);
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    // kill treats 0 as the caller's own process group and -1 as every process it may signal, and 1
    // is the init process, so none of these may reach it. A failure here leaves only this
    // function; the calling test goes on.
    ASSERT_GT(pid, 1);
    ::kill(pid, SIGTERM);
    // Signal 0 delivers nothing and only asks whether the process exists. The wait lasts at most
    // 600 times 50 ms, 30 seconds, and then returns without a failure, so the caller has to check
    // the outcome itself.
    for (int i = 0; i < 600 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(DemoProduct, ReportsItsFirstWindowThroughTheReadyFile) {
    test::NetworkTestEnv env;
    // Qt's offscreen platform needs no display. Both variables must be set before the launch,
    // since the product takes them from the environment it inherits.
    EnvGuard platform{"QT_QPA_PLATFORM", "offscreen"};
    EnvGuard pid_file{"VORPA_DEMO_PRODUCT_PID_FILE", (env.dir() / "product.pid").string()};
    const fs::path install = env.dir() / "Vorpa";
    const fs::path job = env.dir() / "job";
    fs::create_directories(install);
    fs::create_directories(job);
    fs::copy_file(test::kDemoProduct, install / "vorpa.exe");

    // The installer's own wait: started with the ready file, it must report its process id.
    TaskOutcome outcome = deploy::launch_and_wait_ready(install, job, kVersion);
    // The checks on the outcome are not fatal, so the test still reaches end_product after a wrong
    // result and does not leave a started product running.
    EXPECT_EQ(outcome.code, OutcomeCode::AppOpened) << outcome.message;
    EXPECT_EQ(outcome.message, "Vorpa " + kVersion + " 已安装，主界面已就绪");
    // It runs on from the install directory until it is closed.
    EXPECT_FALSE(platform::ensure_app_not_running(install).ok());
    // The same query that has just refused must pass once the process is gone, which also catches
    // a product that outlived the wait in end_product.
    end_product(env.dir() / "product.pid");
    EXPECT_TRUE(platform::ensure_app_not_running(install).ok());
}

TEST(DemoRuntimeSeed, RegistersARuntimeTheInstallerAccepts) {
    test::NetworkTestEnv env;  // its own registry stand-in
    EXPECT_FALSE(deploy::webview2_runtime_ready());
    // Exit code 0 shows that the seed program did its work, so the refusal that follows comes from
    // the version and not from a missing registration.
    EXPECT_EQ(test::run_to_end(test::kDemoSeedRuntime, {"109.0.9999.0"}), 0u);
    EXPECT_FALSE(deploy::webview2_runtime_ready()) << "below the minimum";
    // Without an argument the program registers a version of its own choice. It runs over the
    // older registration left by the first run, so this also shows that the newer one takes
    // effect.
    EXPECT_EQ(test::run_to_end(test::kDemoSeedRuntime), 0u);
    EXPECT_TRUE(deploy::webview2_runtime_ready());
    auto version = deploy::read_webview2_version(platform::RegistryHive::CurrentUser);
    ASSERT_TRUE(version.has_value());
}

class DemoServiceTest : public ::testing::Test {
protected:
    // As a fixture member it is built before the test body and destroyed after it, so the
    // service's work directory outlives the service held in a local variable.
    test::NetworkTestEnv env;

    std::unique_ptr<test::DemoService> start(bool corrupt) {
        // Each variant works in a directory of its own below the test's.
        return test::start_demo_service(env.dir() / (corrupt ? "corrupt-service" : "service"), corrupt);
    }
    static release::HttpsClientSet clients(const test::DemoService& service) {
        release::HttpsClientOptions options;
        // The service's own certificate authority is added to what these clients accept, so a
        // client set belongs to the service it was built for.
        options.extra_ca_file = service.ca_file();
        auto set = release::build_https_clients(options);
        if (!set) throw std::runtime_error(set.error());
        return std::move(*set);
    }
    // Addresses pass the installer's own validation, so one that it would reject throws here
    // before any request is made.
    static Url url(const std::string& text) {
        auto parsed = release::validate_download_url(text);
        if (!parsed) throw std::runtime_error(parsed.error());
        return *parsed;
    }
    static release::DownloadResult get(release::HttpsClientSet& set, const std::string& address, std::string& body) {
        // The sink writes into the caller's string, which must therefore live until the download
        // returns. No digest is passed in, so comparing the result with the manifest is left to
        // each test.
        auto sink = release::DownloadSink::memory(body);
        return release::download_over_routes(set, url(address), release::NetworkOperation::ProgramPackage, std::nullopt,
                                             [](std::uint64_t) { return Status(); }, sink);
    }
};

TEST_F(DemoServiceTest, ServesManifestPackageAndAgreementPagesOverHttps) {
    auto service = start(false);
    EXPECT_EQ(service->version(), kVersion);
    auto set = clients(*service);
    const std::string primary = service->origin() + "/service/download/vorpa-install-windows-x64.json";
    const std::string mirror = service->origin() + "/Software/Windows/setup/vorpa-install-windows-x64.json";
    auto no_cancel = [] { return Status(); };

    // The primary address comes first and the mirror second; both paths lead to the same service
    // here.
    auto manifest = release::fetch_release_manifest(set, url(primary), url(mirror), no_cancel);
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->version, kVersion);
    EXPECT_EQ(manifest->package_url, service->origin() + "/download/vorpa-windows-x64.zip");

    // With the primary endpoint unreachable the mirror path serves the same manifest.
    const std::string dead = "https://127.0.0.1:" + std::to_string(test::unused_loopback_port()) +
                             "/service/download/vorpa-install-windows-x64.json";
    auto from_mirror = release::fetch_release_manifest(set, url(dead), url(mirror), no_cancel);
    ASSERT_TRUE(from_mirror.ok()) << from_mirror.error();
    EXPECT_EQ(from_mirror->package_sha256, manifest->package_sha256);

    std::string package;
    auto summary = get(set, manifest->package_url, package);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(summary->total_bytes, manifest->package_size_bytes);
    // The digest belongs to the bytes received over HTTPS, so its match with the manifest ties the
    // served package to the served description.
    EXPECT_EQ(summary->sha256_hex, manifest->package_sha256);

    for (auto [file, title] : {std::pair{"service", "用户许可"}, std::pair{"privacy", "隐私政策"}}) {
        std::string page;
        auto result = get(set, service->origin() + "/service/template/displayContent.php?file=" + file, page);
        ASSERT_TRUE(result.ok()) << result.error().message;
        EXPECT_NE(page.find(title), std::string::npos) << page;
    }
    std::string unknown;
    // An unlisted page name must end in an error that carries the HTTP status, not in a default
    // page.
    auto missing = get(set, service->origin() + "/service/template/displayContent.php?file=other", unknown);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().status, 404);

    EXPECT_EQ(service->stop(), 0);
}

TEST_F(DemoServiceTest, CorruptPackageOptionServesBytesThatFailTheDigest) {
    auto service = start(true);
    auto set = clients(*service);
    const std::string primary = service->origin() + "/service/download/vorpa-install-windows-x64.json";
    // The primary address is given for both routes, so the mirror path plays no part in this test.
    auto manifest = release::fetch_release_manifest(set, url(primary), url(primary),
                                                    [] { return Status(); });
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    std::string package;
    auto summary = get(set, manifest->package_url, package);
    // The download itself succeeds and has the declared size; the damage shows only when the
    // digest is compared with the manifest, which still describes the intact package.
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(summary->total_bytes, manifest->package_size_bytes);
    EXPECT_NE(summary->sha256_hex, manifest->package_sha256);
}

// Wine's WinHTTP refuses an address as the host: the service can name itself localhost, which its
// certificate holds, and the release then points there too. Other names it cannot answer for.
TEST_F(DemoServiceTest, NamesItselfLocalhostOnRequest) {
    // Built directly, because start has no parameter for the host name.
    test::DemoService service(test::DemoServiceOptions{test::kDemoServer, test::kDemoProduct, test::kDemoUpdater,
                                                       env.dir() / "localhost-service", false, "localhost"});
    // A search that may begin only at position 0 is a prefix test; the port after it differs from
    // run to run.
    ASSERT_EQ(service.origin().rfind("https://localhost:", 0), 0u) << service.origin();
    auto set = clients(service);
    const std::string primary = service.origin() + "/service/download/vorpa-install-windows-x64.json";
    auto manifest = release::fetch_release_manifest(set, url(primary), url(primary), [] { return Status(); });
    ASSERT_TRUE(manifest.ok()) << manifest.error();
    EXPECT_EQ(manifest->package_url, service.origin() + "/download/vorpa-windows-x64.zip");
    std::string package;
    auto summary = get(set, manifest->package_url, package);
    ASSERT_TRUE(summary.ok()) << summary.error().message;
    EXPECT_EQ(summary->sha256_hex, manifest->package_sha256);

    const auto other = test::run_to_end(test::kDemoServer,
                                        {"--product", test::kDemoProduct.string(), "--updater", test::kDemoUpdater.string(),
                                         "--work-dir", (env.dir() / "other").string(), "--host", "example.com"});
    // The comparison is with an optional holding 2, so a run that yields no exit code fails as
    // well as one that yields another code.
    EXPECT_EQ(other, std::optional<std::uint32_t>(2u));
}

}  // namespace
}  // namespace vorpa
