// Registers a WebView2 runtime for the current user in the registry (the stand-in under
// $XDG_CONFIG_HOME/vorpa-setup/registry/ on Linux), so that the installer finds the runtime
// present: the demo has no Windows bootstrapper to run.
// Usage: vorpa_demo_seed_runtime [version, default 120.0.2210.91]
#include <cstdio>
#include <string>

#include "platform/registry.h"

int main(int argc, char** argv) {
    const std::string version = argc > 1 ? argv[1] : "120.0.2210.91";
    constexpr const char* kClientKey = "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
    auto key = vorpa::platform::create_registry_key(vorpa::platform::RegistryHive::CurrentUser, kClientKey);
    if (!key) {
        std::fprintf(stderr, "cannot create the runtime's client key: %s\n", key.error().text().c_str());
        return 1;
    }
    auto set = key->set_value("pv", vorpa::platform::registry_text_value(version));
    if (!set) {
        std::fprintf(stderr, "cannot write the runtime version: %s\n", set.error().text().c_str());
        return 1;
    }
    std::printf("WebView2 runtime %s registered for the current user\n", version.c_str());
    return 0;
}
