// The OpenSSL adapter of the signature check.
#include "win_trust/authenticode.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <memory>

#include "win_trust/pe_image.h"
#include "win_trust/trust_status.h"

namespace vorpa::win_trust {
namespace {

// Compared as text with the result of oid_text, which asks OpenSSL for the numeric form, so both
// constants must stay in dotted notation.
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kSpcPeImageDataOid = "1.3.6.1.4.1.311.2.1.15";

// The free function is a template argument, so the deleter carries no state and one template
// serves the OpenSSL types below.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;

// PKCS7_get0_signers returns a new stack of borrowed certificates. The stack alone is freed here;
// the certificates still belong to the PKCS7, and freeing them too would release them twice.
struct X509StackFree {
    void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// One DER element: its tag, the whole encoding and the contents. Definite lengths only.
struct DerElement {
    unsigned char tag = 0;
    // Both views point into the buffer given to read_der, so they last no longer than it does.
    std::string_view whole;
    std::string_view contents;
};

// Takes one element off the front of input and moves input past it. Repeated calls walk along
// siblings, and a call on an element's contents goes one level down. On failure input is
// unchanged, but out may already hold the new tag.
bool read_der(std::string_view& input, DerElement& out) {
    if (input.size() < 2) return false;
    auto bytes = reinterpret_cast<const unsigned char*>(input.data());
    out.tag = bytes[0];
    if ((out.tag & 0x1F) == 0x1F) return false;  // multi-byte tags never occur here
    std::size_t header = 2;
    std::size_t length = bytes[1];
    // Long form: the low seven bits count the length bytes that follow. 30 82 01 0A gives count 2,
    // length 0x010A = 266 and header 4. A count of 0 would be the indefinite form, and the limit
    // of 4 keeps the length within 32 bits.
    if (length & 0x80) {
        std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || input.size() < 2 + count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[2 + i];
        header += count;
    }
    // The checks above guarantee header <= input.size(), so the subtraction cannot wrap, whereas
    // adding header to a huge length could on a 32-bit size_t.
    if (length > input.size() - header) return false;
    out.whole = input.substr(0, header + length);
    out.contents = input.substr(header, length);
    input.remove_prefix(header + length);
    return true;
}

std::string oid_text(const ASN1_OBJECT* object) {
    char buffer[128];
    int n = OBJ_obj2txt(buffer, sizeof buffer, object, 1);
    // OBJ_obj2txt returns the length the full text needs even when it had to cut it, so 128 or
    // more means a truncated OID. That yields an empty string, which matches neither constant.
    if (n <= 0 || n >= static_cast<int>(sizeof buffer)) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

// d2i_ASN1_OBJECT expects the tag and length as well, so callers pass an element's whole encoding,
// not its contents. It also advances the pointer it is given, hence the local p.
ObjectPtr object_from_der(std::string_view whole) {
    auto p = reinterpret_cast<const unsigned char*>(whole.data());
    if (whole.size() > LONG_MAX) return nullptr;
    return ObjectPtr(d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(whole.size())));
}

// The digests an Authenticode signature may use.
const EVP_MD* authenticode_digest(const ASN1_OBJECT* algorithm) {
    // An OID unknown to OpenSSL maps to NID_undef and ends in the default case. The returned
    // EVP_MD objects belong to OpenSSL and are not freed by callers.
    switch (OBJ_obj2nid(algorithm)) {
        case NID_sha1: return EVP_sha1();
        case NID_sha256: return EVP_sha256();
        case NID_sha384: return EVP_sha384();
        case NID_sha512: return EVP_sha512();
        default: return nullptr;
    }
}

// Every digest algorithm the SignedData lists must be one of those. PKCS7_verify sets up a digest
// for each listed algorithm before it looks at the signer, and on one it cannot set up it fails
// without freeing its own copy of the content: every such hostile file would leak memory.
bool lists_only_authenticode_digests(const PKCS7* p7) {
    const STACK_OF(X509_ALGOR)* algorithms = p7->d.sign->md_algs;
    for (int i = 0; i < sk_X509_ALGOR_num(algorithms); ++i) {
        const ASN1_OBJECT* algorithm = nullptr;
        X509_ALGOR_get0(&algorithm, nullptr, nullptr, sk_X509_ALGOR_value(algorithms, i));
        if (!algorithm || !authenticode_digest(algorithm)) return false;
    }
    return true;
}

// The two views point into the PKCS7's own memory, so the parsed PKCS7 must outlive this struct.
struct IndirectData {
    std::string_view signed_content;  // the SpcIndirectDataContent's contents, which the signer hashed
    const EVP_MD* image_digest = nullptr;
    std::string_view expected_image_hash;
};

// SpcIndirectDataContent ::= SEQUENCE { data SEQUENCE { type OID, value ANY OPTIONAL },
//                                       messageDigest SEQUENCE { AlgorithmIdentifier, OCTET STRING } }
std::uint32_t parse_indirect_data(const PKCS7* p7, IndirectData& out) {
    // Reads p7->d.sign without a check: the caller must already have established that p7 is signed
    // data with that member set.
    const PKCS7* inner = p7->d.sign->contents;
    if (!inner || !inner->type || oid_text(inner->type) != kSpcIndirectDataOid) return TRUST_E_NOSIGNATURE;
    // The Authenticode content type is not one of the PKCS#7 types OpenSSL parses itself, so the
    // content arrives as a generic ASN1_TYPE.
    const ASN1_TYPE* content = inner->d.other;
    if (!content || content->type != V_ASN1_SEQUENCE || !content->value.sequence) return TRUST_E_NOSIGNATURE;
    // For a SEQUENCE held in an ASN1_TYPE, OpenSSL keeps the complete encoding, header included,
    // which is why the first read_der below expects tag 0x30 again.
    std::string_view der(reinterpret_cast<const char*>(content->value.sequence->data),
                         static_cast<std::size_t>(content->value.sequence->length));

    DerElement outer, data, data_type, digest_info, algorithm, algorithm_oid, digest;
    // Tags used here: 0x30 is SEQUENCE, 0x06 OBJECT IDENTIFIER and 0x04 OCTET STRING. Bytes left
    // after the outer element are refused.
    if (!read_der(der, outer) || outer.tag != 0x30 || !der.empty()) return TRUST_E_NOSIGNATURE;
    std::string_view rest = outer.contents;
    if (!read_der(rest, data) || data.tag != 0x30 || !read_der(rest, digest_info) || digest_info.tag != 0x30)
        return TRUST_E_NOSIGNATURE;
    std::string_view data_fields = data.contents;
    if (!read_der(data_fields, data_type) || data_type.tag != 0x06) return TRUST_E_NOSIGNATURE;
    auto type = object_from_der(data_type.whole);
    // A well-formed OID for something other than a PE image gets its own status, separate from a
    // missing or malformed signature.
    if (!type || oid_text(type.get()) != kSpcPeImageDataOid) return TRUST_E_SUBJECT_FORM_UNKNOWN;

    std::string_view info = digest_info.contents;
    if (!read_der(info, algorithm) || algorithm.tag != 0x30 || !read_der(info, digest) || digest.tag != 0x04)
        return TRUST_E_NOSIGNATURE;
    std::string_view algorithm_fields = algorithm.contents;
    // Only the algorithm's OID is read; its parameters are ignored.
    if (!read_der(algorithm_fields, algorithm_oid) || algorithm_oid.tag != 0x06) return TRUST_E_NOSIGNATURE;
    auto algorithm_object = object_from_der(algorithm_oid.whole);
    if (!algorithm_object) return TRUST_E_NOSIGNATURE;
    out.image_digest = authenticode_digest(algorithm_object.get());
    if (!out.image_digest) return NTE_BAD_ALGID;
    out.signed_content = outer.contents;
    out.expected_image_hash = digest.contents;
    return TRUST_STATUS_OK;
}

// Writes the raw digest bytes, not hex, so the result compares directly with expected_image_hash.
// The ranges are used without bounds checks: layout must come from parse_pe_signature_layout on
// this same image. Their order matters, since the digest runs over them as one stream.
bool image_hash(std::string_view image, const PeSignatureLayout& layout, const EVP_MD* md, std::string& out) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
    for (const ByteRange& range : layout.hashed) {
        if (EVP_DigestUpdate(ctx.get(), image.data() + range.offset, range.size) != 1) return false;
    }
    unsigned char buffer[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), buffer, &length) != 1) return false;
    out.assign(reinterpret_cast<const char*>(buffer), length);
    return true;
}

// Folds OpenSSL's chain errors into the coarser trust statuses. Anything not listed, such as an
// issuer certificate that cannot be found, becomes CERT_E_CHAINING.
std::uint32_t chain_error_status(int error) {
    switch (error) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return CERT_E_UNTRUSTEDROOT;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return CERT_E_EXPIRED;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return TRUST_E_CERT_SIGNATURE;
        case X509_V_ERR_INVALID_PURPOSE:
            return CERT_E_WRONG_USAGE;
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return TRUST_E_BASIC_CONSTRAINTS;
        default:
            return CERT_E_CHAINING;
    }
}

// Every certificate of the chain that restricts its extended key usage must allow code signing.
bool chain_allows_code_signing(STACK_OF(X509)* chain) {
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* cert = sk_X509_value(chain, i);
        // The flag is set when the certificate carries an extended key usage extension; without
        // one it is unrestricted and passes. A leaf limited to TLS server authentication, for
        // example, fails the next test.
        if (!(X509_get_extension_flags(cert) & EXFLAG_XKUSAGE)) continue;
        if (!(X509_get_extended_key_usage(cert) & (XKU_CODE_SIGN | XKU_ANYEKU))) return false;
    }
    return true;
}

std::string asn1_text(const ASN1_STRING* value) {
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0) return "\xEF\xBF\xBD";  // undecodable: stands in as U+FFFD, matching no name
    // The explicit length keeps embedded NUL characters in the text, so "A\0B" does not compare
    // equal to "A". OpenSSL allocated the buffer, so it is released with OPENSSL_free after the
    // copy.
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

// CERT_NAME_SIMPLE_DISPLAY_TYPE: the subject's first CN, else OU, else O, else e-mail
// attribute; else the first rfc822 alternative name; else the subject's first attribute.
std::string simple_display_name(X509* cert) {
    const X509_NAME* subject = X509_get_subject_name(cert);
    for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
        // Starting at -1 makes the search include entry 0. A negative result means the subject
        // lacks this attribute. One that is present but empty still ends the search and gives an
        // empty name.
        int index = X509_NAME_get_index_by_NID(subject, nid, -1);
        if (index >= 0) return asn1_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    }
    // Null when the extension is absent or cannot be decoded; the loop condition then skips
    // straight to the last fallback. The decoded names are a separate copy that the caller frees.
    GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_EMAIL) return asn1_text(name->d.rfc822Name);
    }
    if (X509_NAME_entry_count(subject) > 0) return asn1_text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, 0)));
    return {};
}

// Trust comes from the store alone. The untrusted certificates merely help to build a path from
// the signer to an anchor. With neither anchor source set the store is empty and no chain can
// succeed.
std::uint32_t verify_chain(X509* signer, STACK_OF(X509)* untrusted, const TrustAnchors& anchors) {
    StorePtr store(X509_STORE_new());
    if (!store) return TRUST_E_SYSTEM_ERROR;
    if (anchors.system_store && X509_STORE_set_default_paths(store.get()) != 1) return TRUST_E_SYSTEM_ERROR;
    // An extra CA file that cannot be loaded fails the verification instead of being skipped.
    if (anchors.extra_ca_file && X509_STORE_load_file(store.get(), anchors.extra_ca_file->c_str()) != 1)
        return TRUST_E_SYSTEM_ERROR;
    // Declared after store so that it is destroyed first, because the context refers to the store
    // without owning it.
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, untrusted) != 1) return TRUST_E_SYSTEM_ERROR;
    if (X509_verify_cert(ctx.get()) != 1) return chain_error_status(X509_STORE_CTX_get_error(ctx.get()));
    // No purpose was set on the context, so code signing is tested separately, on the chain that
    // verification has just built.
    if (!chain_allows_code_signing(X509_STORE_CTX_get0_chain(ctx.get()))) return CERT_E_WRONG_USAGE;
    return TRUST_STATUS_OK;
}

// Links the file to an anchor step by step: image hash to indirect data, indirect data to the
// signed message digest, signature to the signer's certificate, certificate to the store. The
// first failing step decides the status. The expected hash is itself unproven until PKCS7_verify
// succeeds, so a matching image hash alone means nothing.
AuthenticodeVerdict verify(std::string_view image, const TrustAnchors& anchors) {
    auto layout = parse_pe_signature_layout(image);
    if (!layout) {
        return {layout.error() == PeLayoutError::NotPe ? TRUST_E_SUBJECT_FORM_UNKNOWN : TRUST_E_NOSIGNATURE, {}};
    }

    std::string_view der = layout->pkcs7;
    auto p = reinterpret_cast<const unsigned char*>(der.data());
    if (der.size() > LONG_MAX) return {TRUST_E_NOSIGNATURE, {}};
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    // The d.sign test matters to the helpers below, which dereference it unchecked.
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign) return {TRUST_E_NOSIGNATURE, {}};

    // Exactly one signer, and it must sign authenticated attributes (the message digest of the
    // indirect data among them).
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7.get());
    if (!signers || sk_PKCS7_SIGNER_INFO_num(signers) != 1) return {TRUST_E_NOSIGNATURE, {}};
    PKCS7_SIGNER_INFO* signer_info = sk_PKCS7_SIGNER_INFO_value(signers, 0);
    if (!PKCS7_get_signed_attributes(signer_info) || sk_X509_ATTRIBUTE_num(PKCS7_get_signed_attributes(signer_info)) == 0)
        return {TRUST_E_NOSIGNATURE, {}};

    IndirectData indirect;
    if (std::uint32_t status = parse_indirect_data(p7.get(), indirect); status != TRUST_STATUS_OK) return {status, {}};

    std::string computed;
    if (!image_hash(image, *layout, indirect.image_digest, computed)) return {TRUST_E_SYSTEM_ERROR, {}};
    // Compares length as well as bytes, so a digest of the wrong size fails here too.
    if (computed != indirect.expected_image_hash) return {TRUST_E_BAD_DIGEST, {}};

    // With no extra certificates given, the signer is looked up among those embedded in the
    // signature. The pointer taken from the stack stays valid as long as p7 does.
    X509StackPtr signer_certs(PKCS7_get0_signers(p7.get(), nullptr, 0));
    if (!signer_certs || sk_X509_num(signer_certs.get()) != 1) return {TRUST_E_NO_SIGNER_CERT, {}};
    X509* signer = sk_X509_value(signer_certs.get(), 0);

    // The signature over the authenticated attributes, whose message digest covers the indirect
    // data's contents (without its own SEQUENCE header, as Authenticode hashes it). The chain is
    // checked below, against our own anchors.
    if (indirect.signed_content.size() > INT_MAX) return {TRUST_E_NOSIGNATURE, {}};
    // Must come before PKCS7_verify, which would already have set up the listed digests.
    if (!lists_only_authenticode_digests(p7.get())) return {NTE_BAD_ALGID, {}};
    // A read-only BIO over the existing bytes, without a copy; its length parameter is an int,
    // hence the INT_MAX test above.
    BioPtr content(BIO_new_mem_buf(indirect.signed_content.data(), static_cast<int>(indirect.signed_content.size())));
    if (!content) return {TRUST_E_SYSTEM_ERROR, {}};
    // PKCS7_NOVERIFY leaves out the certificate chain alone; the message digest and the signature
    // are still checked. PKCS7_BINARY turns off text translation of the content.
    if (PKCS7_verify(p7.get(), nullptr, nullptr, content.get(), nullptr, PKCS7_NOVERIFY | PKCS7_BINARY) != 1)
        return {TRUST_E_BAD_DIGEST, {}};

    if (std::uint32_t status = verify_chain(signer, p7->d.sign->cert, anchors); status != TRUST_STATUS_OK)
        return {status, {}};
    return {TRUST_STATUS_OK, simple_display_name(signer)};
}

}  // namespace

// Wraps verify so that its many early returns all pass through one cleanup, after its OpenSSL
// objects have been freed.
AuthenticodeVerdict verify_authenticode(std::string_view image, const TrustAnchors& anchors) {
    AuthenticodeVerdict verdict = verify(image, anchors);
    // Leave no stale OpenSSL errors behind on this thread for the next user of the library.
    ERR_clear_error();
    return verdict;
}

}  // namespace vorpa::win_trust
