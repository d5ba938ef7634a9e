// An install whose runtime bootstrapper, signed at test time, asks for a restart.
#include <gtest/gtest.h>

#include "core/path_text.h"
#include "deploy/release_service.h"
#include "platform/process.h"
#include "support/code_signing.h"

namespace vorpa::deploy {
namespace {

using namespace test_support;
using test::read_file;
using test::write_file;

TEST(DeployEndToEnd, ARuntimeThatNeedsARebootEndsTheInstallWithoutStartingTheProduct) {
    struct Case {
        const char* exit_code;
        TaskOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"3010", {"安装已完成。请重启电脑，再从桌面或开始菜单打开 Vorpa。", OutcomeCode::RebootRequired}},
        {"1641", {"电脑正在重启。重启完成后，请从桌面或开始菜单打开 Vorpa。", OutcomeCode::Rebooting}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exit_code);
        ReleaseService s(false);  // no runtime registered: the install downloads the bootstrapper
        const fs::path dir = s.d.fresh;
        test::TempDir signing_dir;
        test::TestCodeSigningCa signing_ca(signing_dir.path());
        // One anchors file for both the service's TLS certificate and the bootstrapper's signer.
        const fs::path anchors = s.net.dir() / "anchors.pem";
        write_file(anchors, read_file(s.ca.ca_file()) + read_file(signing_ca.ca_file()));
        EnvGuard anchors_env{std::string(kExtraCaFileVariable), path_to_utf8(anchors)};
        constexpr const char* kLink = "/fwlink/p/?LinkId=2124703";
        EnvGuard url_env{std::string(kWebView2UrlVariable), s.server->url(kLink)};
        s.server->on(kLink, test::ScriptedResponse::ok(test::sign_pe(
                                test::build_test_pe(std::string("VORPA-TEST-BOOTSTRAPPER:exit=") + c.exit_code + ";;"),
                                signing_ca.issue_leaf(), signing_dir.path())));
        test::TempDir record;
        EnvGuard record_env{"VORPA_TEST_BOOTSTRAPPER_RECORD", path_to_utf8(record.path())};
        platform::set_test_installer_runner(VORPA_TEST_BOOTSTRAPPER);

        s.offer("1.0.0");
        RecordingReporter reporter;
        TaskResult result = s.run(TaskKind::InstallOrRepair, reporter);
        platform::set_test_installer_runner({});
        ASSERT_FALSE(result.is_error()) << result.as_error();
        EXPECT_EQ(result.as_outcome(), c.outcome);

        // Installed and registered; the bootstrapper ran; the product was never started.
        EXPECT_EQ(read_file(dir / "vorpa.exe"), product_bytes("1.0.0"));
        EXPECT_FALSE(fs::exists(dir / ".vorpa-setup-in-progress"));
        EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), "1.0.0");
        EXPECT_EQ(read_file(record / "arguments.txt"), "/silent\n/install\n");
        EXPECT_FALSE(fs::exists(dir / "started.txt"));
        EXPECT_FALSE(reported(reporter, ProgressStage::Launch));
        ASSERT_TRUE(reported(reporter, ProgressStage::Environment));
        for (const auto& report : reporter.reports) {
            if (report.stage == ProgressStage::Environment) {
                EXPECT_FALSE(report.cancellable) << report.message;
            }
        }
    }
}

}  // namespace
}  // namespace vorpa::deploy
