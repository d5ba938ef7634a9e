#pragma once
// The release manifest: one release of the product, its package and every program file in it.
#include <cstdint>
#include <string>
#include <vector>

namespace vorpa {

// One program file of a release. Texts stay as the manifest gives them: compare digests
// ignoring ASCII case.
struct ReleaseFile {
    std::string path;  // relative, "/"-separated: vorpa.exe or under resources/
    std::uint64_t size_bytes = 0;
    std::string sha256;  // 64 hexadecimal characters, either case

    friend bool operator==(const ReleaseFile&, const ReleaseFile&) = default;
};

struct Manifest {
    std::uint32_t schema_version = 0;
    std::string product_id;
    std::string platform;
    std::string version;  // a semantic version
    std::uint32_t build = 0;
    std::string package_url;
    std::uint64_t package_size_bytes = 0;
    std::string package_sha256;
    std::vector<ReleaseFile> files;  // in document order

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

}  // namespace vorpa
