#pragma once
// The demo release: the package of the demo product and the manifest that describes it, as the
// maker's download service would publish them, built from the programs of this tree.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/product.h"
#include "core/result.h"

namespace vorpa::demo {

// Where the demo service publishes what it serves.
inline constexpr std::string_view kPackagePath = "/download/vorpa-windows-x64.zip";
inline constexpr std::string_view kAgreementPath = "/service/template/displayContent.php";
// Where the installer is told to fetch the runtime bootstrapper; the demo serves nothing there
// (the registry stand-in is seeded with a runtime instead).
inline constexpr std::string_view kWebView2Path = "/webview2/MicrosoftEdgeWebview2Setup.exe";

using vorpa::kProductId;
inline constexpr std::string_view kPlatform = "windows-x64";

// One program file of the release: its path in the install directory and its bytes.
struct DemoFile {
    std::string path;
    std::string data;
};

struct DemoRelease {
    std::string version;   // semantic version of the release
    std::uint32_t build = 1;
    std::string package;   // the ZIP archive
    std::string manifest;  // the JSON document
};

// A deterministic ZIP archive of the files (deflated, fixed dates, made on Unix with mode 0755
// so that `unzip` of it gives runnable programs), in the given order.
std::string pack_release_zip(const std::vector<DemoFile>& files);

// The manifest JSON of a release whose package lies at package_url.
std::string release_manifest_json(std::string_view version, std::uint32_t build, std::string_view package_url,
                                  std::string_view package, const std::vector<DemoFile>& files);

// The release of the demo product: vorpa.exe is the product program (its version comes from its
// own version block, as the installer reads it), resources/update/update.exe the updater.
Result<DemoRelease> build_demo_release(const std::filesystem::path& product, const std::filesystem::path& updater,
                                       std::uint32_t build, std::string_view origin);

// The same package with one byte changed in the middle: same size, another SHA-256.
std::string corrupted_copy(std::string package);

// The agreement page for file=service or file=privacy; empty for anything else.
std::string agreement_page(std::string_view file);

}  // namespace vorpa::demo
