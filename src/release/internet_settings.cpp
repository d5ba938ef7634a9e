#include "release/system_proxy.h"

namespace vorpa::release {

// The registry service is not wired in yet: no proxy comes from the registry.
std::optional<InternetSettings> read_internet_settings() { return std::nullopt; }

}  // namespace vorpa::release
