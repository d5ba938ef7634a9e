#include "win_trust/installer_signature.h"

#include <fmt/format.h>

#include "core/settings.h"
#include "win_trust/trust_status.h"

namespace vorpa::win_trust {
namespace {

// Far above any bootstrapper (its download is capped at 32 MiB); the image is hashed in memory.
constexpr std::uint64_t kMaxInstallerBytes = 256ull * 1024 * 1024;

}  // namespace

Result<platform::File> verify_installer_signature(const std::filesystem::path& installer, const TrustAnchors& anchors) {
    using namespace platform;
    auto file = File::open(installer, {.access = kAccessRead, .share = kShareRead, .disposition = Disposition::OpenExisting});
    if (!file) return fail(fmt::format("锁定 WebView2 安装文件失败 {}", file.error().text()));

    std::uint32_t status = TRUST_STATUS_OK;
    std::string signer;
    if (auto image = file->read_all(kMaxInstallerBytes); !image) {
        status = image.error().code == 0 ? CRYPT_E_FILE_ERROR : image.error().hresult();
    } else {
        AuthenticodeVerdict verdict = verify_authenticode(*image, anchors);
        status = verdict.status;
        signer = std::move(verdict.signer_name);
    }
    if (status != TRUST_STATUS_OK) return fail(fmt::format("WebView2 安装文件的数字签名验证失败（0x{:08X}）", status));
    if (signer.empty()) return fail("无法读取 WebView2 发布者名称");
    if (signer != EXPECTED_SIGNER) return fail("WebView2 安装文件的签名者不是 Microsoft Corporation");
    return std::move(file).value();
}

Result<platform::File> verify_installer_signature(const std::filesystem::path& installer) {
    TrustAnchors anchors;
    // Settings that do not load add no anchors: the check only gets stricter.
    if (auto settings = load_settings(); settings) anchors.extra_ca_file = settings->extra_ca_file;
    return verify_installer_signature(installer, anchors);
}

}  // namespace vorpa::win_trust
