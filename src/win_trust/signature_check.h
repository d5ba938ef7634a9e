#pragma once
// The signature check of an open installer file by the platform's own means: OpenSSL here,
// WinVerifyTrust on Windows. Both give the same statuses and messages.
#include <cstdint>
#include <string>

#include "core/result.h"
#include "platform/file.h"
#include "win_trust/trust_anchors.h"

namespace vorpa::win_trust {

// Checks the bytes behind the open handle: a valid Authenticode signature chaining to the
// anchors, whose signer's simple display name is exactly "Microsoft Corporation". Fails with the
// complete message of verify_installer_signature. The handle stays open either way.
Status check_installer_file(platform::File& file, const TrustAnchors& anchors);

// "WebView2 安装文件的数字签名验证失败（0x{:08X}）" with the status's 32 bits.
std::string trust_status_message(std::uint32_t status);

}  // namespace vorpa::win_trust
