#pragma once
// The implementation's settings: the maker's hosts, the runtime bootstrapper's address and extra
// trust anchors. Compile-time defaults, overridden by environment variables (the demo and the
// tests use them); only https addresses are accepted.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vorpa {

inline constexpr std::string_view kPrimaryOriginVariable = "VORPA_SETUP_PRIMARY_ORIGIN";
inline constexpr std::string_view kMirrorOriginVariable = "VORPA_SETUP_MIRROR_ORIGIN";
inline constexpr std::string_view kWebOriginVariable = "VORPA_SETUP_WEB_ORIGIN";
inline constexpr std::string_view kWebView2UrlVariable = "VORPA_SETUP_WEBVIEW2_URL";
inline constexpr std::string_view kExtraCaFileVariable = "VORPA_SETUP_EXTRA_CA_FILE";

inline constexpr std::string_view kDefaultPrimaryOrigin = "https://www.baizhouai.com";
inline constexpr std::string_view kDefaultMirrorOrigin = "https://static.baizhouai.com";
inline constexpr std::string_view kDefaultWebOrigin = "https://www.baizhouai.com";
inline constexpr std::string_view kDefaultWebView2Url = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

inline constexpr std::string_view kPrimaryManifestPath = "/service/download/vorpa-install-windows-x64.json";
inline constexpr std::string_view kMirrorManifestPath = "/Software/Windows/setup/vorpa-install-windows-x64.json";

struct Settings {
    std::string primary_origin;  // "https://host[:port]", no trailing slash
    std::string mirror_origin;
    std::string web_origin;
    std::string webview2_url;
    std::optional<std::filesystem::path> extra_ca_file;  // PEM anchors added to the system store

    std::string primary_manifest_url() const { return primary_origin + std::string(kPrimaryManifestPath); }
    std::string mirror_manifest_url() const { return mirror_origin + std::string(kMirrorManifestPath); }
};

// Reads the environment now: the defaults with every override applied, or a message naming the
// variable whose value is not an acceptable https address.
Result<Settings> load_settings();

// The agreement pages' origin alone, read from the environment now: a bad value of another
// setting does not keep the pages from opening.
Result<std::string> load_web_origin();

// The settings of this process, read from the environment once, at the first call.
const Result<Settings>& process_settings();

}  // namespace vorpa
