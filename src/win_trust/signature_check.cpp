// The OpenSSL check of an open installer: the whole file read through the handle and verified.
#include "win_trust/signature_check.h"

#include "win_trust/authenticode.h"
#include "win_trust/installer_signature.h"
#include "win_trust/trust_status.h"

namespace vorpa::win_trust {
namespace {

// Far above any bootstrapper (its download is capped at 32 MiB); the image is hashed in memory.
constexpr std::uint64_t kMaxInstallerBytes = 256ull * 1024 * 1024;

}  // namespace

Status check_installer_file(platform::File& file, const TrustAnchors& anchors) {
    std::uint32_t status = TRUST_STATUS_OK;
    std::string signer;
    if (auto image = file.read_all(kMaxInstallerBytes); !image) {
        status = image.error().code == 0 ? CRYPT_E_FILE_ERROR : image.error().hresult();
    } else {
        AuthenticodeVerdict verdict = verify_authenticode(*image, anchors);
        status = verdict.status;
        signer = std::move(verdict.signer_name);
    }
    if (status != TRUST_STATUS_OK) return fail(trust_status_message(status));
    if (signer.empty()) return fail("无法读取 WebView2 发布者名称");
    if (signer != EXPECTED_SIGNER) return fail("WebView2 安装文件的签名者不是 Microsoft Corporation");
    return {};
}

}  // namespace vorpa::win_trust
