#pragma once
// A certificate authority made at test time, and a server certificate it signed for 127.0.0.1
// and localhost (or for the names given), written as PEM files into a directory.
#include <filesystem>
#include <string>

namespace vorpa::test {

class TestCa {
public:
    // Writes ca.pem, server-cert.pem and server-key.pem (prefixed with `name`) into dir. The
    // server certificate's subject alternative names are given as OpenSSL writes them.
    explicit TestCa(const std::filesystem::path& dir, const std::string& name = "vorpa-test",
                    const std::string& server_names = "IP:127.0.0.1,DNS:localhost");

    // The CA certificate: the trust anchor a client adds.
    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::filesystem::path& server_cert_file() const { return server_cert_file_; }
    const std::filesystem::path& server_key_file() const { return server_key_file_; }

private:
    std::filesystem::path ca_file_;
    std::filesystem::path server_cert_file_;
    std::filesystem::path server_key_file_;
};

}  // namespace vorpa::test
