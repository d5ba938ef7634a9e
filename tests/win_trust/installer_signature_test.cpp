#include "win_trust/installer_signature.h"

#include <gtest/gtest.h>

#include <string>

#include "support/code_signing.h"
#include "support/temp_dir.h"
#include "win_trust/authenticode.h"
#include "win_trust/pe_image.h"
#include "win_trust/trust_status.h"

namespace vorpa::win_trust {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

std::string status_message(std::uint32_t status) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", status);
    return std::string("WebView2 安装文件的数字签名验证失败（0x") + hex + "）";
}

class InstallerSignatureTest : public ::testing::Test {
protected:
    TempDir dir;
    test::TestCodeSigningCa ca{dir.path()};
    TrustAnchors anchors{.system_store = true, .extra_ca_file = ca.ca_file()};

    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path path = dir / name;
        test::write_file(path, bytes);
        return path;
    }
    std::string signed_by(const test::LeafOptions& options, std::string_view digest = "sha256") {
        return test::sign_pe(test::build_test_pe("payload"), ca.issue_leaf(options), dir.path(), digest);
    }
    std::string refusal(const fs::path& path) {
        auto result = verify_installer_signature(path, anchors);
        return result ? std::string("accepted") : result.error();
    }
};

TEST_F(InstallerSignatureTest, AcceptsMicrosoftSignedImageAndKeepsItLockedAgainstWriters) {
    fs::path path = write("MicrosoftEdgeWebview2Setup.exe", signed_by({}));
    auto file = verify_installer_signature(path, anchors);
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->is_open());
    EXPECT_EQ(file->path(), path);

    // While the caller holds the handle, nobody may open the file without sharing.
    auto exclusive = platform::File::open(path, {.access = platform::kAccessRead | platform::kAccessWrite,
                                                 .share = platform::kShareNone});
    ASSERT_FALSE(exclusive);
    EXPECT_TRUE(exclusive.error().sharing_violation());
}

TEST_F(InstallerSignatureTest, TheImageDigestFollowsTheSignature) {
    for (std::string_view digest : {"sha1", "sha384", "sha512"}) {
        fs::path path = write(std::string("signed-") + std::string(digest) + ".exe", signed_by({}, digest));
        EXPECT_EQ(refusal(path), "accepted") << digest;
    }
}

TEST_F(InstallerSignatureTest, SignerMustBeExactlyMicrosoftCorporation) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> subject;
        std::string expected;
    };
    const std::string other = "WebView2 安装文件的签名者不是 Microsoft Corporation";
    const std::vector<Case> cases = {
        {{{"CN", "Contoso Ltd"}}, other},
        {{{"CN", "microsoft corporation"}}, other},
        {{{"CN", "Microsoft Corporation "}}, other},
        {{{"CN", "Microsoft Corporation Ltd"}}, other},
        // The display name is the CN even when the organisation says otherwise.
        {{{"O", "Microsoft Corporation"}, {"CN", "Contoso Ltd"}}, other},
        {{{"O", "Contoso Ltd"}, {"CN", "Microsoft Corporation"}}, "accepted"},
        // Without a CN the organisation is the display name.
        {{{"C", "US"}, {"O", "Microsoft Corporation"}}, "accepted"},
        {{{"C", "US"}, {"OU", "Contoso"}, {"O", "Microsoft Corporation"}}, other},
    };
    int i = 0;
    for (const Case& c : cases) {
        fs::path path = write("case-" + std::to_string(i++) + ".exe", signed_by({.subject = c.subject}));
        EXPECT_EQ(refusal(path), c.expected) << c.subject.back().second;
    }
}

TEST_F(InstallerSignatureTest, RefusesUnsignedNonPeAndEmptyFiles) {
    EXPECT_EQ(refusal(write("unsigned.exe", test::build_test_pe("payload"))), status_message(TRUST_E_NOSIGNATURE));
    EXPECT_EQ(refusal(write("text.exe", "not a program at all, just some text")),
              status_message(TRUST_E_SUBJECT_FORM_UNKNOWN));
    EXPECT_EQ(refusal(write("empty.exe", "")), status_message(TRUST_E_SUBJECT_FORM_UNKNOWN));
}

TEST_F(InstallerSignatureTest, RefusesAnyChangedByte) {
    const std::string good = signed_by({});
    auto [table, table_size] = test::certificate_table(good);
    ASSERT_GT(table, 0u);

    std::string code = good;
    code[0x210] ^= 0x01;  // the program's own bytes
    EXPECT_EQ(refusal(write("code.exe", code)), status_message(TRUST_E_BAD_DIGEST));

    std::string header = good;
    header[0x44 + 4] ^= 0x01;  // the COFF time stamp in the headers
    EXPECT_EQ(refusal(write("header.exe", header)), status_message(TRUST_E_BAD_DIGEST));

    // The header checksum is outside the hash, as on Windows.
    std::string checksum = good;
    checksum[0x58 + 64] ^= 0x01;
    EXPECT_EQ(refusal(write("checksum.exe", checksum)), "accepted");

    // The signature value near the end of the PKCS#7 blob.
    std::string signature = good;
    // The blob starts with SEQUENCE and a two-byte length: 30 82 hi lo.
    ASSERT_EQ(static_cast<unsigned char>(good[table + 9]), 0x82);
    std::size_t der_end = table + 8 + 4 + ((static_cast<unsigned char>(good[table + 10]) << 8) |
                                           static_cast<unsigned char>(good[table + 11]));
    ASSERT_LE(der_end, table + table_size);
    signature[der_end - 3] ^= 0x01;
    EXPECT_EQ(refusal(write("signature.exe", signature)), status_message(TRUST_E_BAD_DIGEST));

    // Bytes appended after the certificate table are covered by neither hash nor signature.
    EXPECT_EQ(refusal(write("appended.exe", good + "extra")), status_message(TRUST_E_NOSIGNATURE));
}

// The SignedData's list of digest algorithms lies outside both the image hash and the signed
// attributes; one that is no Authenticode digest is refused (and, as OpenSSL handles it, without
// leaking: the sanitizer run checks that).
TEST_F(InstallerSignatureTest, RefusesASignatureListingAnotherDigestAlgorithm) {
    const std::string good = signed_by({});
    auto [table, table_size] = test::certificate_table(good);
    ASSERT_GT(table, 0u);
    // The first SHA-256 identifier of the SignedData is its digestAlgorithms entry.
    const std::string sha256_oid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);
    const std::size_t at = good.find(sha256_oid, table);
    ASSERT_NE(at, std::string::npos);
    for (char last : {'\x7f', '\x05'}) {  // an unassigned arc, and SHA-224
        std::string listed = good;
        listed[at + sha256_oid.size() - 1] = last;
        EXPECT_EQ(verify_authenticode(listed, anchors).status, NTE_BAD_ALGID) << static_cast<int>(last);
    }
}

TEST_F(InstallerSignatureTest, RefusesUntrustedRootsAndUnsuitableCertificates) {
    fs::path trusted_leaf = write("good.exe", signed_by({}));
    // Without the test root among the anchors the chain ends in an untrusted root.
    auto untrusted = verify_installer_signature(trusted_leaf, TrustAnchors{.system_store = true, .extra_ca_file = {}});
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error(), status_message(CERT_E_UNTRUSTEDROOT));

    // A root of the same name but another key is no anchor.
    TempDir other_dir;
    test::TestCodeSigningCa impostor(other_dir.path());
    fs::path impostor_signed = write(
        "impostor.exe", test::sign_pe(test::build_test_pe("x"), impostor.issue_leaf({}), dir.path()));
    EXPECT_EQ(refusal(impostor_signed), status_message(CERT_E_UNTRUSTEDROOT));

    EXPECT_EQ(refusal(write("server.exe", signed_by({.extended_key_usage = "serverAuth"}))),
              status_message(CERT_E_WRONG_USAGE));
    EXPECT_EQ(refusal(write("expired.exe", signed_by({.valid_from_days = -30, .valid_to_days = -1}))),
              status_message(CERT_E_EXPIRED));
    // A leaf without an EKU extension is not restricted.
    EXPECT_EQ(refusal(write("no-eku.exe", signed_by({.extended_key_usage = ""}))), "accepted");
}

TEST_F(InstallerSignatureTest, MissingFileCannotBeLocked) {
    auto result = verify_installer_signature(dir / "absent.exe", anchors);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("锁定 WebView2 安装文件失败 ", 0), 0u) << result.error();
    EXPECT_NE(result.error().find("(os error 2)"), std::string::npos) << result.error();
}

TEST_F(InstallerSignatureTest, ExtraAnchorsComeFromTheSettings) {
    fs::path path = write("settings.exe", signed_by({}));
    {
        test::EnvGuard extra("VORPA_SETUP_EXTRA_CA_FILE", ca.ca_file().string());
        EXPECT_TRUE(verify_installer_signature(path));
    }
    test::EnvGuard none("VORPA_SETUP_EXTRA_CA_FILE", std::nullopt);
    auto refused = verify_installer_signature(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), status_message(CERT_E_UNTRUSTEDROOT));
}

// Every truncation and every single-byte change of the headers is refused without a crash.
TEST_F(InstallerSignatureTest, DamagedImagesAreRefusedSafely) {
    const std::string good = signed_by({});
    for (std::size_t length = 0; length < good.size(); length += (length < 0x400 ? 7 : 61)) {
        EXPECT_NE(verify_authenticode(std::string_view(good).substr(0, length), anchors).status, TRUST_STATUS_OK)
            << length;
    }
    for (std::size_t offset = 0; offset < 0x200; ++offset) {
        if (offset >= 0x58 + 64 && offset < 0x58 + 68) continue;  // the checksum is not covered
        std::string damaged = good;
        damaged[offset] = static_cast<char>(damaged[offset] ^ 0xA5);
        EXPECT_NE(verify_authenticode(damaged, anchors).status, TRUST_STATUS_OK) << offset;
    }
}

TEST(PeSignatureLayout, HashedRangesSkipChecksumDirectoryEntryAndTable) {
    std::string image = test::build_test_pe("x");
    EXPECT_FALSE(parse_pe_signature_layout(image));  // unsigned
    // A certificate table of one WIN_CERTIFICATE holding 8 bytes, at the end of the image.
    std::string table = std::string("\x10\x00\x00\x00\x00\x02\x02\x00", 8) + "PKCS7..!";
    std::size_t entry = 0x58 + 112 + 32;
    std::size_t offset = image.size();
    for (int i = 0; i < 4; ++i) image[entry + i] = static_cast<char>((offset >> (8 * i)) & 0xFF);
    image[entry + 4] = static_cast<char>(table.size());
    image += table;
    auto layout = parse_pe_signature_layout(image);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->pkcs7, "PKCS7..!");
    ASSERT_EQ(layout->hashed.size(), 3u);
    EXPECT_EQ(layout->hashed[0].offset, 0u);
    EXPECT_EQ(layout->hashed[0].size, 0x58u + 64);
    EXPECT_EQ(layout->hashed[1].offset, 0x58u + 68);
    EXPECT_EQ(layout->hashed[1].size, entry - (0x58 + 68));
    EXPECT_EQ(layout->hashed[2].offset, entry + 8);
    EXPECT_EQ(layout->hashed[2].offset + layout->hashed[2].size, offset);
}

}  // namespace
}  // namespace vorpa::win_trust
