#pragma once
// The signature check of a downloaded installer: a valid Authenticode signature whose signer is
// exactly "Microsoft Corporation", checked on a handle that stays open and locked against
// writers until the caller has run the file.
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/file.h"
#include "win_trust/authenticode.h"

namespace vorpa::win_trust {

inline constexpr std::string_view EXPECTED_SIGNER = "Microsoft Corporation";

// Opens the file for reading, sharing read only, verifies the bytes read through that handle
// and returns the handle, or a message:
//   "锁定 WebView2 安装文件失败 {system error}"            the file cannot be opened
//   "WebView2 安装文件的数字签名验证失败（0x{:08X}）"        any trust status but 0
//   "无法读取 WebView2 发布者名称"                         the signer has no display name
//   "WebView2 安装文件的签名者不是 Microsoft Corporation"  another signer
// The handle is closed on every failure.
Result<platform::File> verify_installer_signature(const std::filesystem::path& installer, const TrustAnchors& anchors);

// The same with the system store plus the settings' extra anchors (VORPA_SETUP_EXTRA_CA_FILE),
// read from the environment at the call.
Result<platform::File> verify_installer_signature(const std::filesystem::path& installer);

}  // namespace vorpa::win_trust
