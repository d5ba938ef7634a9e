#pragma once
// The release manifest's strict decoding and validation.
#include <string_view>

#include "core/product.h"
#include "core/manifest.h"
#include "core/result.h"

namespace vorpa::release {

inline constexpr const char* kManifestFormatError = "发布清单格式错误";
inline constexpr const char* kManifestUnsupported = "此安装器不支持该发布清单或产品平台";
inline constexpr const char* kManifestReleaseInvalid = "发布版本、构建号或程序包指纹无效";
inline constexpr const char* kManifestMissingPrograms = "发布清单缺少主程序或更新器";
inline constexpr std::string_view kPlatform = "windows-x64";

// Exactly 64 bytes, each a hexadecimal digit of either case.
bool is_sha256_hex(std::string_view text);

// Decodes the body as a manifest and checks every rule; has no side effects.
Result<Manifest> parse_release_manifest(std::string_view body);

}  // namespace vorpa::release
