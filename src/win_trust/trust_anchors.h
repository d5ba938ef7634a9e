#pragma once
// The roots a signature check trusts.
#include <filesystem>
#include <optional>

namespace vorpa::win_trust {

struct TrustAnchors {
    bool system_store = true;                            // the system's trusted roots
    std::optional<std::filesystem::path> extra_ca_file;  // PEM anchors added to them
};

}  // namespace vorpa::win_trust
