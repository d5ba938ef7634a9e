// The Windows check of an open installer: WinVerifyTrust with the Authenticode policy on the
// handle itself, so the bytes checked are the bytes that will run, plus the signer chain's own
// status and the settings' extra anchors.
#include "win_trust/signature_check.h"

#include <windows.h>
// After windows.h:
#include <wincrypt.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "win_trust/installer_signature.h"

namespace vorpa::win_trust {
namespace {

// The statuses by winerror.h's own names (macros of type HRESULT), as their 32 bits.
constexpr std::uint32_t bits(HRESULT status) { return static_cast<std::uint32_t>(status); }
constexpr std::uint32_t kTrusted = 0;

// A file of extra anchors is a few certificates; anything much larger is not one.
constexpr std::uint64_t kMaxAnchorFileBytes = 4ull * 1024 * 1024;

struct StoreClose {
    void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreClose>;
struct EngineFree {
    void operator()(HCERTCHAINENGINE engine) const { CertFreeCertificateChainEngine(engine); }
};
using EnginePtr = std::unique_ptr<void, EngineFree>;
struct ChainFree {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// The verification state lives from the verify call to here, whatever the outcome.
class TrustState {
public:
    TrustState(GUID& action, WINTRUST_DATA& data) : action_(action), data_(data) {}
    TrustState(const TrustState&) = delete;
    TrustState& operator=(const TrustState&) = delete;
    ~TrustState() {
        data_.dwStateAction = WTD_STATEACTION_CLOSE;
        WinVerifyTrustEx(nullptr, &action_, &data_);
    }

private:
    GUID& action_;
    WINTRUST_DATA& data_;
};

// The chain errors that always refuse a signature, with the status Windows' Authenticode policy
// gives each, in its order. Unknown or offline revocation is not among them: the Authenticode
// policy accepts it by default.
std::uint32_t decisive_chain_error(DWORD errors) {
    struct Row {
        DWORD bits;
        std::uint32_t status;
    };
    static constexpr Row kRows[] = {
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, bits(TRUST_E_CERT_SIGNATURE)},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, bits(CERT_E_UNTRUSTEDROOT)},
        {CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC, bits(CERT_E_CHAINING)},
        {CERT_TRUST_IS_REVOKED, bits(CERT_E_REVOKED)},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, bits(CERT_E_WRONG_USAGE)},
        {CERT_TRUST_IS_NOT_TIME_VALID, bits(CERT_E_EXPIRED)},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, bits(TRUST_E_BASIC_CONSTRAINTS)},
    };
    for (const Row& row : kRows)
        if (errors & row.bits) return row.status;
    return kTrusted;
}

// The status of a signer's chain: the system's Authenticode chain policy, then the chain's own
// error bits. Wine's WinVerifyTrust passes a chain that ends in an untrusted root, where
// Windows refuses it with CERT_E_UNTRUSTEDROOT; both give that status here.
std::uint32_t chain_status(PCCERT_CHAIN_CONTEXT chain) {
    if (!chain) return bits(CERT_E_CHAINING);
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    CERT_CHAIN_POLICY_STATUS policy{};
    policy.cbSize = sizeof policy;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_AUTHENTICODE, chain, &para, &policy)) return bits(TRUST_E_SYSTEM_ERROR);
    if (policy.dwError != 0) return static_cast<std::uint32_t>(policy.dwError);
    return decisive_chain_error(chain->TrustStatus.dwErrorStatus);
}

// The certificates of a PEM file in a memory store; none when the file cannot be read or holds
// no certificate.
StorePtr load_anchor_store(const std::filesystem::path& file) {
    using namespace platform;
    auto opened = File::open(file, {.access = kAccessRead, .share = kShareRead, .follow_links = true});
    if (!opened) return nullptr;
    auto text = opened->read_all(kMaxAnchorFileBytes);
    if (!text) return nullptr;
    StorePtr store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!store) return nullptr;
    constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    bool any = false;
    for (std::size_t at = text->find(kBegin); at != std::string::npos; at = text->find(kBegin, at)) {
        std::size_t end = text->find(kEnd, at);
        if (end == std::string::npos) break;
        end += kEnd.size();
        const std::string block = text->substr(at, end - at);
        at = end;
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                  nullptr, nullptr))
            return nullptr;
        std::string der(size, '\0');
        if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
            return nullptr;
        if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                              size, CERT_STORE_ADD_ALWAYS, nullptr))
            return nullptr;
        any = true;
    }
    return any ? std::move(store) : nullptr;
}

// The signer's chain built again by an engine whose only roots are the extra anchors, under the
// same usage and revocation rules. The signature's own certificates supply the intermediates.
std::uint32_t status_under_extra_anchors(PCCERT_CONTEXT leaf, const std::filesystem::path& anchor_file) {
    StorePtr anchors = load_anchor_store(anchor_file);
    if (!anchors) return bits(TRUST_E_SYSTEM_ERROR);
    CERT_CHAIN_ENGINE_CONFIG config{};
    // The Windows 7 form of the structure (up to the exclusive roots): Wine 8 refuses the larger
    // one, and every Windows version since 7 takes it.
    config.cbSize = offsetof(CERT_CHAIN_ENGINE_CONFIG, dwExclusiveFlags);
    config.hExclusiveRoot = anchors.get();
    HCERTCHAINENGINE raw_engine = nullptr;
    if (!CertCreateCertificateChainEngine(&config, &raw_engine)) return bits(TRUST_E_SYSTEM_ERROR);
    EnginePtr engine(raw_engine);

    LPSTR code_signing[] = {const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING)};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = code_signing;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!CertGetCertificateChain(engine.get(), leaf, nullptr, leaf->hCertStore, &para, CERT_CHAIN_REVOCATION_CHECK_CHAIN,
                                 nullptr, &raw_chain))
        return bits(TRUST_E_SYSTEM_ERROR);
    ChainPtr chain(raw_chain);
    return chain_status(chain.get());
}

PCCERT_CONTEXT signer_certificate(CRYPT_PROVIDER_SGNR* signer) {
    CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    return cert ? cert->pCert : nullptr;
}

// The trust status after the system's answer: the signer's own error and its chain's status
// when the system passed the file, and the extra anchors when its root is untrusted.
std::uint32_t signer_status(std::uint32_t status, CRYPT_PROVIDER_SGNR* signer, const TrustAnchors& anchors) {
    if (status == kTrusted) {
        status = signer->dwError != 0 ? static_cast<std::uint32_t>(signer->dwError) : chain_status(signer->pChainContext);
        // Without the system store only the extra anchors count.
        if (status == kTrusted && !anchors.system_store) status = bits(CERT_E_UNTRUSTEDROOT);
    }
    if (status == bits(CERT_E_UNTRUSTEDROOT) && anchors.extra_ca_file) {
        if (PCCERT_CONTEXT leaf = signer_certificate(signer)) status = status_under_extra_anchors(leaf, *anchors.extra_ca_file);
    }
    return status;
}

}  // namespace

Status check_installer_file(platform::File& file, const TrustAnchors& anchors) {
    const std::wstring path = file.path().native();
    WINTRUST_FILE_INFO file_info{};
    file_info.cbStruct = sizeof file_info;
    file_info.pcwszFilePath = path.c_str();
    file_info.hFile = file.native_handle();
    file_info.pgKnownSubject = nullptr;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file_info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = 0;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

    const LONG verified = WinVerifyTrustEx(nullptr, &action, &data);
    TrustState state(action, data);
    std::uint32_t status = static_cast<std::uint32_t>(verified);

    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    if (status == kTrusted) {
        if (!provider) return fail("无法读取 WebView2 签名验证状态");
        if (!signer) return fail("无法读取 WebView2 签名者");
    }
    if (signer) status = signer_status(status, signer, anchors);
    if (status != kTrusted) return fail(trust_status_message(status));

    PCCERT_CONTEXT cert = signer_certificate(signer);
    if (!cert) return fail("无法读取 WebView2 签名证书");
    const DWORD length = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
    if (length <= 1) return fail("无法读取 WebView2 发布者名称");
    std::wstring name(length, L'\0');
    if (CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), length) != length)
        return fail("WebView2 安装文件的签名者不是 Microsoft Corporation");
    name.resize(length - 1);
    // Compared as UTF-16: an unpaired surrogate, which would read as U+FFFD, matches nothing either.
    const std::wstring expected(EXPECTED_SIGNER.begin(), EXPECTED_SIGNER.end());
    if (name != expected) return fail("WebView2 安装文件的签名者不是 Microsoft Corporation");
    return {};
}

}  // namespace vorpa::win_trust
