/*
 * Builds a throwaway certificate chain with OpenSSL and stores it as PEM files. The constructor
 * makes a key and a self-signed root, then a second key and a server certificate signed by the
 * root's key, and writes out the root, the server certificate and the server key. The root's
 * private key is not written, so it is gone once the constructor returns. Failures that go through
 * check() surface as exceptions, and OpenSSL objects and files are held by owning pointers that
 * free them on that path too.
 */
#include "support/test_ca.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace vorpa::test {
namespace {

struct Deleter {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(FILE* p) const { std::fclose(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleter>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Owned<EVP_PKEY> make_key() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// The context tells OpenSSL which certificates the value refers to: "hash" is computed from cert's
// public key, and "keyid" is copied from issuer's subject key identifier. Both must therefore be
// in place before this call.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Owned<X509> make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
                      const std::string& server_names = {}) {
    Owned<X509> cert(X509_new());
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // The top bit is the sign bit of a DER integer; clearing it (0xFF becomes 0x7F) keeps the
    // serial within 16 bytes.
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // Without an issuer the certificate names itself as issuer and is signed with its own key,
    // which makes it a root.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (!issuer) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, server_names.c_str());
    }
    // Signing comes last because the signature covers every field and extension set above.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "signing");
    return cert;
}

Owned<FILE> open_for_writing(const std::filesystem::path& path) {
    Owned<FILE> file(std::fopen(path.c_str(), "wb"));
    check(file != nullptr, "writing a PEM file");
    return file;
}

}  // namespace

TestCa::TestCa(const std::filesystem::path& dir, const std::string& name, const std::string& server_names)
    : ca_file_(dir / (name + "-ca.pem")),
      server_cert_file_(dir / (name + "-server-cert.pem")),
      server_key_file_(dir / (name + "-server-key.pem")) {
    auto ca_key = make_key();
    auto ca = make_cert(ca_key.get(), name + " root", nullptr, nullptr);
    auto server_key = make_key();
    auto server = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), server_names);
    // The temporary file closes at the end of the statement, so its contents are flushed before
    // the next file is written.
    check(PEM_write_X509(open_for_writing(ca_file_).get(), ca.get()) == 1, "CA PEM");
    check(PEM_write_X509(open_for_writing(server_cert_file_).get(), server.get()) == 1, "server PEM");
    // No cipher is given, so the key is stored unencrypted and loads without a passphrase.
    check(PEM_write_PrivateKey(open_for_writing(server_key_file_).get(), server_key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) == 1,
          "key PEM");
}

}  // namespace vorpa::test
