#pragma once
// Release manifests for the tests, as nlohmann documents that a test can bend.
#include <nlohmann/json.hpp>
#include <string>

namespace vorpa::release::samples {

inline const std::string kDigestA(64, 'a');
inline const std::string kDigestB = std::string(32, '0') + std::string(32, 'F');

inline nlohmann::ordered_json manifest_json(const std::string& package_url = "https://127.0.0.1/pkg.zip") {
    return {
        {"schema_version", 1},
        {"product_id", "com.baizhou.vorpa"},
        {"platform", "windows-x64"},
        {"version", "1.4.2"},
        {"build", 42},
        {"package_url", package_url},
        {"package_size_bytes", 123456},
        {"package_sha256", kDigestA},
        {"files",
         {{{"path", "vorpa.exe"}, {"size_bytes", 100}, {"sha256", kDigestA}},
          {{"path", "resources/update/update.exe"}, {"size_bytes", 50}, {"sha256", kDigestB}},
          {{"path", "resources/app/data.bin"}, {"size_bytes", 0}, {"sha256", kDigestA}}}},
    };
}

inline std::string manifest_text(const std::string& package_url = "https://127.0.0.1/pkg.zip") {
    return manifest_json(package_url).dump();
}

}  // namespace vorpa::release::samples
