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

#include "core/runtime_setup.h"
#include "platform/registry.h"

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

}  // namespace vorpa::deploy
