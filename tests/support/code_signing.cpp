/*
 * Builds what signing tests need: a minimal PE image, a root certificate authority with leaf
 * certificates, and signed copies of an image. The authority creates its key and self-signed root
 * on construction and uses both to issue each leaf, which is written to PEM files whose paths make
 * up a signing identity. Signing hands those paths and the image to the osslsigncode program
 * through temporary files and reads back the result. The certificate table of a signed image can
 * then be located through its PE headers.
 */
#include "support/code_signing.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "core/little_endian.h"
#include "core/pe_headers.h"
#include "support/temp_dir.h"

namespace vorpa::test {
namespace {

EVP_PKEY* new_ec_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("EC key generation failed");
    return key;
}

// The issuer and the certificate go into the context because some values are computed from them:
// "hash" from the certificate's own public key, "keyid:always" from the issuer's subject key
// identifier. The key must therefore be set before this is called. The certificate gets a copy, so
// the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate that the caller must free. The day counts are relative to now,
// so -2 and 3650 give a certificate valid since two days ago and for about ten years more.
X509* new_cert(EVP_PKEY* key, const std::vector<std::pair<std::string, std::string>>& subject, X509* issuer,
               int serial, long from_days, long to_days) {
    X509* cert = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), from_days * 86400L);
    X509_gmtime_adj(X509_getm_notAfter(cert), to_days * 86400L);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    for (const auto& [field, value] : subject) {
        if (!X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.data()),
                                        static_cast<int>(value.size()), -1, 0))
            throw std::runtime_error("bad subject field " + field);
    }
    // Without an issuer the certificate names itself. This has to follow the loop, since the name
    // is copied as it stands.
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

// Comes last for each certificate, because the signature covers the names, dates and extensions
// already set.
void sign_cert(X509* cert, EVP_PKEY* key) {
    if (X509_sign(cert, key, EVP_sha256()) <= 0) throw std::runtime_error("X509_sign failed");
}

std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The data belongs to the BIO, so it is copied before the BIO is freed.
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

// The null cipher and password write the private key unencrypted, so it can be used without a
// prompt.
std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return pem;
}

// Quotes a path for the POSIX shell. A single quote cannot be escaped inside single quotes, so the
// string is closed, an escaped quote added and the string reopened: it's becomes 'it'\''s'.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

}  // namespace

// The image is 0x400 bytes: headers in the first 0x200, the section in the second. The payload
// starts at 0x210, so the largest, 400 bytes, ends at 0x3A0, inside the file.
std::string build_test_pe(std::string_view payload) {
    if (payload.size() > 400) throw std::invalid_argument("payload too large");
    std::string pe(0x400, '\0');
    // DOS header: "MZ" and the offset of the PE header.
    pe[0] = 'M';
    pe[1] = 'Z';
    put_le(pe, 0x3C, 0x40, 4);
    // PE signature and COFF header: x64, one section, a PE32+ optional header of 240 bytes.
    pe.replace(0x40, 4, std::string("PE\0\0", 4));
    // The COFF header follows the 4-byte signature at 0x40. Its 20 bytes put the optional header
    // at 0x58, and 240 more put the section header at 0x148.
    const std::size_t coff = 0x44;
    put_le(pe, coff + 0, 0x8664, 2);
    put_le(pe, coff + 2, 1, 2);
    put_le(pe, coff + 16, 240, 2);
    put_le(pe, coff + 18, 0x0022, 2);  // executable image, large address aware
    const std::size_t opt = coff + 20;
    put_le(pe, opt + 0, 0x20B, 2);
    pe[opt + 2] = 14;                 // linker version
    put_le(pe, opt + 4, 0x200, 4);       // size of code
    // The section maps address 0x1000 to file offset 0x200, so execution starts at the "ret" byte
    // written there.
    put_le(pe, opt + 16, 0x1000, 4);     // entry point
    put_le(pe, opt + 20, 0x1000, 4);     // base of code
    put_le(pe, opt + 24, 0x140000000ull, 8);  // image base
    put_le(pe, opt + 32, 0x1000, 4);     // section alignment
    put_le(pe, opt + 36, 0x200, 4);      // file alignment
    put_le(pe, opt + 40, 6, 2);          // OS version 6.0
    put_le(pe, opt + 48, 6, 2);          // subsystem version 6.0
    put_le(pe, opt + 56, 0x2000, 4);     // size of image
    put_le(pe, opt + 60, 0x200, 4);      // size of headers
    put_le(pe, opt + 68, 3, 2);          // console subsystem
    put_le(pe, opt + 70, 0x8160, 2);     // DLL characteristics
    put_le(pe, opt + 72, 0x100000, 8);   // stack reserve
    put_le(pe, opt + 80, 0x1000, 8);     // stack commit
    put_le(pe, opt + 88, 0x100000, 8);   // heap reserve
    put_le(pe, opt + 96, 0x1000, 8);     // heap commit
    put_le(pe, opt + 108, 16, 4);        // number of data directories
    // Section header ".text".
    const std::size_t section = opt + 240;
    pe.replace(section, 5, ".text");
    put_le(pe, section + 8, 0x200, 4);   // virtual size
    put_le(pe, section + 12, 0x1000, 4); // virtual address
    put_le(pe, section + 16, 0x200, 4);  // size of raw data
    put_le(pe, section + 20, 0x200, 4);  // pointer to raw data
    put_le(pe, section + 36, 0x60000020, 4);
    // Section data: "ret", then the payload.
    pe[0x200] = static_cast<char>(0xC3);
    // Replaces as many bytes as it inserts, so the file keeps its length.
    pe.replace(0x210, payload.size(), payload);
    return pe;
}

struct TestCodeSigningCa::Keys {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

TestCodeSigningCa::TestCodeSigningCa(fs::path dir, std::string_view common_name)
    : dir_(std::move(dir)), keys_(new Keys) {
    keys_->key = new_ec_key();
    keys_->cert = new_cert(keys_->key, {{"CN", std::string(common_name)}}, nullptr, serial_++, -2, 3650);
    add_extension(keys_->cert, keys_->cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(keys_->cert, keys_->cert, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    // Must be present before a leaf is issued: the leaf's authority key identifier is taken from
    // it.
    add_extension(keys_->cert, keys_->cert, NID_subject_key_identifier, "hash");
    sign_cert(keys_->cert, keys_->key);
    ca_file_ = dir_ / "test-root-ca.pem";
    write_file(ca_file_, cert_pem(keys_->cert));
}

TestCodeSigningCa::~TestCodeSigningCa() {
    X509_free(keys_->cert);
    EVP_PKEY_free(keys_->key);
    delete keys_;
}

// Each leaf has a new key and the next serial number, which also keeps its file names apart:
// serial 7 gives leaf-7-chain.pem and leaf-7-key.pem. The key and certificate are freed once
// written, so the files are what the caller keeps.
SigningIdentity TestCodeSigningCa::issue_leaf(const LeafOptions& options) {
    EVP_PKEY* key = new_ec_key();
    int serial = serial_++;
    X509* cert = new_cert(key, options.subject, keys_->cert, serial, options.valid_from_days,
                          options.valid_to_days);
    add_extension(cert, keys_->cert, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, keys_->cert, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, keys_->cert, NID_authority_key_identifier, "keyid:always");
    if (!options.extended_key_usage.empty())
        add_extension(cert, keys_->cert, NID_ext_key_usage, options.extended_key_usage);
    sign_cert(cert, keys_->key);
    SigningIdentity identity{dir_ / ("leaf-" + std::to_string(serial) + "-chain.pem"),
                             dir_ / ("leaf-" + std::to_string(serial) + "-key.pem")};
    // The leaf comes first, followed by the root that signed it.
    write_file(identity.chain_pem, cert_pem(cert) + cert_pem(keys_->cert));
    write_file(identity.key_pem, key_pem(key));
    X509_free(cert);
    EVP_PKEY_free(key);
    return identity;
}

std::string sign_pe(const std::string& image, const SigningIdentity& identity, const fs::path& work_dir,
                    std::string_view digest) {
    static int counter = 0;
    // The counter gives each call in this process its own file names, so repeated calls can share
    // a work directory.
    const std::string stem = "sign-" + std::to_string(++counter);
    fs::path in = work_dir / (stem + "-in.exe");
    fs::path out = work_dir / (stem + "-out.exe");
    write_file(in, image);
    std::string command = "osslsigncode sign -certs " + quoted(identity.chain_pem) + " -key " +
                          quoted(identity.key_pem) + " -h " + std::string(digest) + " -n 'Test installer' -in " +
                          quoted(in) + " -out " + quoted(out) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("osslsigncode failed: " + command);
    std::string signed_image = read_file(out);
    fs::remove(in);
    fs::remove(out);
    return signed_image;
}

std::pair<std::size_t, std::size_t> certificate_table(const std::string& image) {
    auto headers = read_pe_headers(image);
    if (!headers) throw std::runtime_error("not a PE image");
    // Directory entry 4 is the certificate table. Unlike the other entries, its address is a file
    // offset, not a virtual address, so it can index the image string directly.
    auto table = headers->directory(4);
    if (!table) throw std::runtime_error("no certificate-table entry");
    return {table->address, table->size};
}

}  // namespace vorpa::test
