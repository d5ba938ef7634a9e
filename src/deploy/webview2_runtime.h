#pragma once
// The WebView2 runtime the product needs: whether a new enough one is registered, and when it is
// not, Microsoft's bootstrapper downloaded, its signature checked, run silently and waited for.
#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/runtime_setup.h"
#include "core/settings.h"
#include "platform/registry.h"
#include "release/https_clients.h"
#include "win_trust/authenticode.h"

namespace vorpa::deploy {

// Four unsigned 32-bit parts, ordered part by part from the first.
struct RuntimeVersion {
    std::array<std::uint32_t, 4> parts{};
    friend auto operator<=>(const RuntimeVersion&, const RuntimeVersion&) = default;
};

inline constexpr RuntimeVersion WEBVIEW2_MIN_VERSION{{110, 0, 1531, 0}};
inline constexpr std::string_view WEBVIEW2_CLIENT_KEY =
    "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Read in this order: the current user, then the local machine's 32-bit and 64-bit views.
inline constexpr std::array<platform::RegistryHive, 3> WEBVIEW2_REGISTRY_VIEWS = {
    platform::RegistryHive::CurrentUser, platform::RegistryHive::LocalMachine32, platform::RegistryHive::LocalMachine64};

// The registered runtime's version: the `pv` text value of the client key, trimmed, of exactly
// four unsigned 32-bit decimal parts (a leading "+" allowed). None when the key or value is
// missing or unreadable, of another type, malformed, or 0.0.0.0 (registered as absent).
std::optional<RuntimeVersion> read_webview2_version(platform::RegistryHive view);
// The text rule alone.
std::optional<RuntimeVersion> parse_webview2_version(std::string_view text);

// True when the highest version found in the three views is at least 110.0.1531.0.
bool webview2_runtime_ready();
// The same, but a view that cannot be read (any failure but a missing key or value, a corrupt
// registry store say) is an error, "无法读取 WebView2 运行环境登记 {}", not a missing runtime:
// a flow that asks before it installs one.
Result<bool> check_webview2_runtime_ready();

inline constexpr std::string_view kBootstrapperFileName = "MicrosoftEdgeWebview2Setup.exe";
inline constexpr std::uint64_t kBootstrapperDownloadCap = 32ull * 1024 * 1024;
inline constexpr std::chrono::seconds RUNTIME_SETUP_WAIT_LIMIT{1200};
inline constexpr std::chrono::milliseconds RUNTIME_SETUP_POLL_INTERVAL{200};

// What the runtime step takes from the settings, and its wait.
struct WebView2Setup {
    std::string bootstrapper_url;     // WEBVIEW2_BOOTSTRAPPER_URL
    win_trust::TrustAnchors anchors;  // the system store plus the settings' extra anchors
    std::chrono::seconds wait_limit = RUNTIME_SETUP_WAIT_LIMIT;
    std::chrono::milliseconds poll_interval = RUNTIME_SETUP_POLL_INTERVAL;
};
// The bootstrapper link and extra anchors of the settings, with the built-in wait.
WebView2Setup webview2_setup(const Settings& settings);
// The same from the settings as the environment gives them now (the built-in link and the
// system store alone when they do not load; the shell refuses to start with such settings).
WebView2Setup webview2_setup_from_settings();

// Calls the hook with sub-step 1; its message is kept in last_hook_error (replacing an earlier
// one) and returned.
Status report_runtime_download_step(const RuntimeStepHook& hook, std::optional<std::string>& last_hook_error);

// Makes sure a runtime of at least 110.0.1531.0 is registered: when none is, downloads the
// bootstrapper into the job directory as "MicrosoftEdgeWebview2Setup.exe" over the task's
// routes, accepts it only with a valid signature by "Microsoft Corporation", runs it with
// "/silent" "/install" from the checked and locked handle and waits for it (at most 1200 s).
// The hook hears sub-steps 0 (checking), 1 (downloading, on every tick) and 2 (about to run) and
// may stop the step before the bootstrapper runs. Every failure is a RUNTIME_FAILED text; the
// details go to install.log.
RuntimeSetupResult ensure_webview2_runtime(release::HttpsClientSet& clients, const std::filesystem::path& job_dir,
                                           const RuntimeStepHook& hook);
RuntimeSetupResult ensure_webview2_runtime(release::HttpsClientSet& clients, const std::filesystem::path& job_dir,
                                           const RuntimeStepHook& hook, const WebView2Setup& setup);

}  // namespace vorpa::deploy
