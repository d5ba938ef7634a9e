#pragma once
// A loopback HTTPS release service in a temporary user environment: the manifest and a real
// package of the test product, offered at the primary origin, with the service's CA trusted.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/path_text.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "deploy/deployment_fixture.h"
#include "deploy/task_runner.h"
#include "deploy/webview2_runtime.h"
#include "support/network_env.h"
#include "support/test_ca.h"
#include "support/test_server.h"
#include "support/zip_writer.h"

namespace vorpa::deploy::test_support {

inline constexpr const char* kPackagePath = "/downloads/vorpa.zip";

struct ReleaseService {
    test::NetworkTestEnv net;
    DeployEnv d;  // its LOCALAPPDATA, XDG and TMPDIR overrides take over from net's
    test::TestCa ca{net.dir()};
    std::unique_ptr<test::TestServer> server = test::TestServer::https(ca);
    EnvGuard primary{std::string(kPrimaryOriginVariable), server->origin()};
    EnvGuard mirror{std::string(kMirrorOriginVariable), server->origin()};
    EnvGuard anchors{std::string(kExtraCaFileVariable), path_to_utf8(ca.ca_file())};

    // With a registered WebView2 runtime the runtime step passes without a download.
    explicit ReleaseService(bool runtime_registered = true) {
        if (!runtime_registered) return;
        auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, WEBVIEW2_CLIENT_KEY);
        EXPECT_TRUE(key.ok());
        if (key) {
            EXPECT_TRUE(key->set_value("pv", platform::registry_text_value("120.0.2210.91")).ok());
        }
    }

    void offer(const std::string& version, std::vector<test::ZipTestEntry> extra = {}) {
        offer_entries(version, product_release_entries(version, std::move(extra)));
    }

    // A release of exactly these entries.
    void offer_entries(const std::string& version, const std::vector<test::ZipTestEntry>& entries) {
        offer_package(version, entries, entries);
    }

    // A release whose manifest lists `listed` while its package holds `packed`, the manifest
    // naming the package's own SHA-256 unless another is given.
    void offer_package(const std::string& version, const std::vector<test::ZipTestEntry>& listed,
                       const std::vector<test::ZipTestEntry>& packed,
                       const std::optional<std::string>& package_sha256 = std::nullopt) {
        const std::string package = test::build_zip(packed);
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const auto& e : listed)
            files.push_back({{"path", e.name}, {"size_bytes", e.data.size()}, {"sha256", sha256_hex(e.data)}});
        nlohmann::ordered_json manifest = {
            {"schema_version", 1},          {"product_id", "com.baizhou.vorpa"},
            {"platform", "windows-x64"},    {"version", version},
            {"build", 1},                   {"package_url", server->url(kPackagePath)},
            {"package_size_bytes", package.size()}, {"package_sha256", package_sha256.value_or(sha256_hex(package))},
            {"files", files},
        };
        server->on(std::string(kPrimaryManifestPath), test::ScriptedResponse::ok(manifest.dump()));
        server->on(kPackagePath, test::ScriptedResponse::ok(package));
    }

    TaskResult run(TaskKind kind, RecordingReporter& reporter) {
        CancelState cancel;
        return run_task(TaskRequest{d.fresh, kind}, cancel, reporter);
    }
};

inline bool reported(const RecordingReporter& reporter, ProgressStage stage) {
    for (const auto& report : reporter.reports)
        if (report.stage == stage) return true;
    return false;
}

}  // namespace vorpa::deploy::test_support
