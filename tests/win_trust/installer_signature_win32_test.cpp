// The signature check on WinVerifyTrust, with installers signed on the build host: copies of the
// test bootstrapper, signed under a test root that the check trusts only as an extra anchor.
#include "win_trust/installer_signature.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "core/path_text.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "support/wine_skips.h"
#include "win_trust/trust_status.h"

namespace vorpa::win_trust {
namespace {

namespace fs = std::filesystem;
using namespace platform;
using test::TempDir;

const fs::path kInstallers = VORPA_SIGNED_INSTALLERS;

std::string status_message(std::uint32_t status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", status);
    return std::string("WebView2 安装文件的数字签名验证失败（0x") + hex + "）";
}

std::uint32_t wait_exit(Process& process) {
    for (;;) {
        auto status = process.try_wait();
        EXPECT_TRUE(status) << (status ? "" : status.error().text());
        if (!status) return 0xFFFFFFFFu;
        if (*status) return **status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class InstallerSignatureWin32 : public ::testing::Test {
protected:
    TempDir dir;
    TempDir record;
    test::EnvGuard record_env{"VORPA_TEST_BOOTSTRAPPER_RECORD", path_to_utf8(record.path())};
    TrustAnchors anchors{.system_store = true, .extra_ca_file = kInstallers / "ca.pem"};
    int copies = 0;

    // Each case checks its own copy under the installer's own name, as the runtime step does.
    fs::path copy(const std::string& fixture) {
        fs::path case_dir = dir / (std::to_string(++copies) + "-" + fixture);
        fs::create_directories(case_dir);
        fs::path path = case_dir / "MicrosoftEdgeWebview2Setup.exe";
        fs::copy_file(kInstallers / fixture, path);
        return path;
    }
    std::string refusal(const std::string& fixture, const TrustAnchors& with) {
        auto result = verify_installer_signature(copy(fixture), with);
        return result ? std::string("accepted") : result.error();
    }
};

TEST_F(InstallerSignatureWin32, OnlyAnIntactImageSignedByMicrosoftCorporationPasses) {
    struct Case {
        std::string fixture;
        std::string expected;
    };
    const std::string other = "WebView2 安装文件的签名者不是 Microsoft Corporation";
    const Case cases[] = {
        {"microsoft-exit-0.exe", "accepted"},
        {"unsigned.exe", status_message(TRUST_E_NOSIGNATURE)},
        {"changed-byte.exe", status_message(TRUST_E_BAD_DIGEST)},
        // Wine's WinVerifyTrust passes this one; the signer chain's own status refuses it, as
        // Windows does.
        {"untrusted-root.exe", status_message(CERT_E_UNTRUSTEDROOT)},
        {"other-signer.exe", other},
        {"lowercase-signer.exe", other},
    };
    for (const Case& c : cases) EXPECT_EQ(refusal(c.fixture, anchors), c.expected) << c.fixture;
}

// Revocation covers the whole chain: a revoked signer, and a revoked CA above a signer that is
// not revoked itself. Wine 8 takes a CRL that an earlier run left in its address cache as
// revoking nothing, so under Wine that cache of the prefix (the tests' own) goes first, and the
// CRL is read from its address again.
TEST_F(InstallerSignatureWin32, RevocationCoversTheWholeChain) {
    if (test::running_under_wine()) {
        auto profile = environment_variable("USERPROFILE");
        ASSERT_TRUE(profile);
        std::error_code ignored;
        fs::remove_all(path_from_utf8(*profile) / "AppData" / "LocalLow" / "Microsoft" / "CryptnetUrlCache", ignored);
    }
    for (const char* fixture : {"revoked-signer.exe", "revoked-intermediate.exe"})
        EXPECT_EQ(refusal(fixture, anchors), status_message(CERT_E_REVOKED)) << fixture;
}

TEST_F(InstallerSignatureWin32, TheTestRootCountsOnlyAsAnExtraAnchor) {
    // The system store alone does not hold the test root.
    EXPECT_EQ(refusal("microsoft-exit-0.exe", {.system_store = true, .extra_ca_file = {}}),
              status_message(CERT_E_UNTRUSTEDROOT));
    // Without the system store the extra anchors alone decide.
    EXPECT_EQ(refusal("microsoft-exit-0.exe", {.system_store = false, .extra_ca_file = anchors.extra_ca_file}),
              "accepted");
    EXPECT_EQ(refusal("microsoft-exit-0.exe", {.system_store = false, .extra_ca_file = {}}),
              status_message(CERT_E_UNTRUSTEDROOT));
    // An anchor file that cannot be read, or holds no certificate, trusts nothing.
    test::write_file(dir / "empty.pem", "no certificate here\n");
    for (const fs::path& bad : {dir / "missing.pem", dir / "empty.pem"}) {
        EXPECT_EQ(refusal("microsoft-exit-0.exe", {.system_store = true, .extra_ca_file = bad}),
                  status_message(TRUST_E_SYSTEM_ERROR))
            << path_to_utf8(bad);
    }
    // Another root's anchors do not vouch for a signer under the untrusted root.
    EXPECT_EQ(refusal("untrusted-root.exe", anchors), status_message(CERT_E_UNTRUSTEDROOT));
}

TEST_F(InstallerSignatureWin32, ExtraAnchorsComeFromTheSettings) {
    const fs::path path = copy("microsoft-exit-0.exe");
    {
        test::EnvGuard extra("VORPA_SETUP_EXTRA_CA_FILE", path_to_utf8(*anchors.extra_ca_file));
        auto accepted = verify_installer_signature(path);
        EXPECT_TRUE(accepted) << accepted.error();
    }
    test::EnvGuard none("VORPA_SETUP_EXTRA_CA_FILE", std::nullopt);
    auto refused = verify_installer_signature(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), status_message(CERT_E_UNTRUSTEDROOT));
}

TEST_F(InstallerSignatureWin32, MissingFileCannotBeLocked) {
    auto result = verify_installer_signature(dir / "absent.exe", anchors);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("锁定 WebView2 安装文件失败 ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("(os error 2)"), std::string::npos) << result.error();
}

// The checked handle shares reads only: while it is held, before and while the installer runs,
// nobody can write, replace or delete the file; the installer started from it is that file.
TEST_F(InstallerSignatureWin32, TheCheckedFileRunsAndStaysLockedWhileHeld) {
    const fs::path path = copy("microsoft-hold.exe");
    auto locked = verify_installer_signature(path, anchors);
    ASSERT_TRUE(locked) << locked.error();

    auto expect_locked = [&](const char* when) {
        auto writer = File::open(path, {.access = kAccessWrite, .share = kShareAll});
        ASSERT_FALSE(writer) << when;
        EXPECT_TRUE(writer.error().sharing_violation()) << when << ": " << writer.error().text();
        EXPECT_FALSE(delete_file(path)) << when;
        EXPECT_FALSE(rename_no_replace(path, path.parent_path() / "moved.exe")) << when;
        EXPECT_FALSE(rename_replace(dir / "other.exe", path)) << when;
        EXPECT_TRUE(fs::exists(path)) << when;
    };
    test::write_file(dir / "other.exe", "not the checked file");
    expect_locked("before the start");

    test::write_file(record / "hold", "");
    auto process = start_installer(*locked, {.arguments = {"/silent", "/install"}});
    ASSERT_TRUE(process) << process.error().text();
    // The installer has read its own file once it writes its record; it waits on "hold" then.
    while (!fs::exists(record / "arguments.txt")) {
        auto running = process->try_wait();
        ASSERT_TRUE(running && !*running) << "the installer ended before it wrote its record";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    expect_locked("while it runs");
    fs::remove(record / "hold");
    EXPECT_EQ(wait_exit(*process), 0u);
    EXPECT_EQ(test::read_file(record / "executed.bin"), test::read_file(kInstallers / "microsoft-hold.exe"));
    EXPECT_EQ(test::read_file(record / "arguments.txt"), "/silent\n/install\n");

    // Once the installer has ended and the handle is closed, the file is free again.
    ASSERT_TRUE(locked->close());
    EXPECT_TRUE(delete_file(path));
}

TEST_F(InstallerSignatureWin32, TheVerifiedInstallersExitCodeArrivesWhole) {
    for (std::uint32_t code : {0u, 3010u, 1641u, 7u}) {
        const std::string fixture = "microsoft-exit-" + std::to_string(code) + ".exe";
        auto locked = verify_installer_signature(copy(fixture), anchors);
        ASSERT_TRUE(locked) << fixture << ": " << locked.error();
        auto process = start_installer(*locked, {.arguments = {"/silent", "/install"}});
        ASSERT_TRUE(process) << fixture << ": " << process.error().text();
        EXPECT_EQ(wait_exit(*process), code) << fixture;
        EXPECT_EQ(test::read_file(record / "executed.bin"), test::read_file(kInstallers / fixture)) << fixture;
    }
}

}  // namespace
}  // namespace vorpa::win_trust
