#include "win_trust/installer_signature.h"

#include <fmt/format.h>

#include "core/settings.h"
#include "win_trust/signature_check.h"

namespace vorpa::win_trust {

std::string trust_status_message(std::uint32_t status) {
    return fmt::format("WebView2 安装文件的数字签名验证失败（0x{:08X}）", status);
}

Result<platform::File> verify_installer_signature(const std::filesystem::path& installer, const TrustAnchors& anchors) {
    using namespace platform;
    // Sharing read only: nobody may write, replace or delete the file while the handle is held,
    // so the bytes checked here are the bytes that run.
    auto file = File::open(installer, {.access = kAccessRead, .share = kShareRead, .disposition = Disposition::OpenExisting});
    if (!file) return fail(fmt::format("锁定 WebView2 安装文件失败 {}", file.error().text()));
    if (auto checked = check_installer_file(*file, anchors); !checked) return fail(std::move(checked).error());
    return std::move(file).value();
}

Result<platform::File> verify_installer_signature(const std::filesystem::path& installer) {
    TrustAnchors anchors;
    // Settings that do not load add no anchors: the check only gets stricter.
    if (auto settings = load_settings(); settings) anchors.extra_ca_file = settings->extra_ca_file;
    return verify_installer_signature(installer, anchors);
}

}  // namespace vorpa::win_trust
