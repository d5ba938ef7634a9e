/*
 * Reads the current user's proxy values from the registry into one InternetSettings, without
 * judging whether the proxy is switched on.
 */
#include "platform/registry.h"
#include "release/system_proxy.h"

namespace vorpa::release {

std::optional<InternetSettings> read_internet_settings() {
    auto key = platform::open_registry_key(platform::RegistryHive::CurrentUser, kInternetSettingsKey);
    // Only a key that cannot be opened gives nothing; an open key with none of the values still
    // returns a default InternetSettings.
    if (!key.ok()) return std::nullopt;
    InternetSettings settings;
    // A value that cannot be read counts as missing.
    if (auto enable = key->query_value("ProxyEnable"); enable.ok()) {
        settings.proxy_enable_type = enable->type;
        settings.proxy_enable_bytes = enable->bytes;
    }
    if (auto server = key->query_value("ProxyServer"); server.ok())
        settings.proxy_server = platform::registry_value_text(*server);
    if (auto bypass = key->query_value("ProxyOverride"); bypass.ok())
        settings.proxy_override = platform::registry_value_text(*bypass);
    return settings;
}

}  // namespace vorpa::release
