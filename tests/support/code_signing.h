#pragma once
// Signed installer fixtures made at test time: a minimal PE32+ image, a test CA with code-signing
// leaves, and Authenticode signatures made by osslsigncode.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorpa::test {

namespace fs = std::filesystem;

// A minimal valid PE32+ console image (one .text section) whose section data carries payload
// (at most 400 bytes).
std::string build_test_pe(std::string_view payload = {});

struct LeafOptions {
    // Subject attributes in order, e.g. {{"CN", "Microsoft Corporation"}, {"O", "..."}}.
    std::vector<std::pair<std::string, std::string>> subject = {{"CN", "Microsoft Corporation"}};
    std::string extended_key_usage = "codeSigning";  // empty: no EKU extension
    long valid_from_days = -1;                        // relative to now
    long valid_to_days = 365;
};

struct SigningIdentity {
    fs::path chain_pem;  // the leaf, then its CA
    fs::path key_pem;
};

// A self-signed test root with EC keys, kept as PEM files in dir.
class TestCodeSigningCa {
public:
    TestCodeSigningCa(fs::path dir, std::string_view common_name = "Vorpa Test Code Signing Root");
    ~TestCodeSigningCa();
    TestCodeSigningCa(const TestCodeSigningCa&) = delete;
    TestCodeSigningCa& operator=(const TestCodeSigningCa&) = delete;

    // The root certificate as a PEM file (an extra trust anchor).
    const fs::path& ca_file() const { return ca_file_; }
    SigningIdentity issue_leaf(const LeafOptions& options = {});

private:
    struct Keys;
    fs::path dir_;
    fs::path ca_file_;
    Keys* keys_;
    int serial_ = 1;
};

// Signs the image with osslsigncode (digest "sha256", "sha1", "sha384" or "sha512") and returns
// the signed bytes. Throws when signing fails.
std::string sign_pe(const std::string& image, const SigningIdentity& identity, const fs::path& work_dir,
                    std::string_view digest = "sha256");

// The file offset and size of the certificate table of a PE image (0, 0 when it has none).
std::pair<std::size_t, std::size_t> certificate_table(const std::string& image);

}  // namespace vorpa::test
