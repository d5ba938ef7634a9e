// The release manifest reader: arbitrary bytes as a manifest body, as the installer receives it
// from the primary endpoint or the mirror. A manifest that passes must keep every promise the
// installer relies on later.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/semver.h"
#include "fuzz/fuzz_target.h"
#include "release/manifest.h"
#include "release/manifest_samples.h"

namespace vorpa::fuzz {
namespace {

// Parses one body twice, demands the same answer both times, and then splits on the outcome: a
// refusal must carry a message, while an accepted manifest is checked field by field. The checks
// state the rules again outside the parser, so that a rule lost there ends in an abort here. The
// lookup for the required programs compares paths exactly, so another letter case does not count
// as a match.
bool listed(const Manifest& m, std::string_view path) {
    return std::any_of(m.files.begin(), m.files.end(), [&](const ReleaseFile& f) { return f.path == path; });
}

void run(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto manifest = release::parse_release_manifest(body);
    auto again = release::parse_release_manifest(body);
    // The short-circuit order matters: the manifests are dereferenced once both reads are known to
    // have succeeded, and the errors are compared once both have failed.
    if (manifest.ok() != again.ok() || (manifest.ok() && *manifest != *again) ||
        (!manifest.ok() && manifest.error() != again.error()))
        broken("the same body read twice gives two answers");
    if (!manifest) {
        if (manifest.error().empty()) broken("a refusal without a message");
        return;
    }
    const Manifest& m = *manifest;
    if (m.schema_version != 1 || m.product_id != kProductId || m.platform != release::kPlatform)
        broken("a manifest of another schema, product or platform passed");
    if (!parse_semver(m.version) || m.build == 0 || m.package_size_bytes == 0 || !release::is_sha256_hex(m.package_sha256))
        broken("a release without a valid version, build, size or digest passed");
    for (const ReleaseFile& file : m.files) {
        if (!release::is_sha256_hex(file.sha256) || file.path.empty() || file.path.find('\\') != std::string::npos ||
            file.path.find('\0') != std::string::npos)
            broken("a file entry with a bad path or digest passed");
    }
    // An empty file list goes through the loop above without a complaint and is caught here.
    if (!listed(m, "vorpa.exe") || !listed(m, "resources/update/update.exe")) broken("a release without its programs passed");
}

std::vector<std::string> seeds() {
    using namespace vorpa::release::samples;
    // Well-formed JSON, 200 arrays deep, to exercise the reader on nesting.
    auto deep = std::string(200, '[') + std::string(200, ']');
    auto escaped = manifest_json();
    // The path holds a real backslash followed by the text u0041. dump() doubles that backslash,
    // so a JSON reader gets the backslash back and not the letter A, and the check in run()
    // demands that such a path is refused.
    escaped["files"][2]["path"] = "resources/\u67cf\u821f/\\u0041.bin";
    auto extra = manifest_json();
    extra["unknown_field"] = {{"nested", {1, 2.5, -3, nullptr, true}}};
    // The raw strings hold what the JSON objects above could not express, such as a repeated key
    // or a lone surrogate escape. The build number 18446744073709551616 is 2 to the power 64, one
    // more than an unsigned 64-bit integer can hold.
    return {
        manifest_text(),
        manifest_json().dump(2),
        "\xef\xbb\xbf" + manifest_text(),
        escaped.dump(),
        extra.dump(),
        R"({"schema_version":1,"schema_version":2,"build":18446744073709551616,"files":[{"path":"../vorpa.exe"}]})",
        R"({"version":"1.0.0-rc.1+build.5","package_size_bytes":-1,"package_sha256":"\ud800","files":{}})",
        deep,
        "",
    };
}

}  // namespace

const FuzzTarget kFuzzTarget{
    .name = "release manifest",
    .init = nullptr,
    .run = run,
    .seeds = seeds,
    .tokens = {"\"schema_version\"", "\"product_id\"", "\"platform\"", "\"version\"", "\"build\"", "\"package_url\"",
               "\"package_size_bytes\"", "\"package_sha256\"", "\"files\"", "\"path\"", "\"size_bytes\"", "\"sha256\"",
               "\"com.baizhou.vorpa\"", "\"windows-x64\"", "\"vorpa.exe\"", "\"resources/update/update.exe\"",
               "\\u0000", "\\ud800", "\\u005c", "18446744073709551616", "4294967296", "-0", "1e400", "0.5", "null",
               "\xef\xbb\xbf", "{", "}", "[", "]", ",", ":", "\"https://", "/../"},
};

}  // namespace vorpa::fuzz
