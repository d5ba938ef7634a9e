/*
 * Builds a release in memory from two program files and renders the small pages served beside it.
 * build_demo_release drives the work: it takes the version from the product program, loads both
 * programs, packs them, then describes the finished archive in the manifest. One file list feeds
 * both the archive and the manifest, so paths, bytes and order agree. Failures come back as a
 * Result whose text names the file concerned, and nothing here writes to disk.
 */
#include "demo_release.h"
#include "core/path_text.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/sha256.h"
#include "platform/system_queries.h"
#include "support/zip_writer.h"

namespace vorpa::demo {

std::string pack_release_zip(const std::vector<DemoFile>& files) {
    std::vector<test::ZipTestEntry> entries;
    entries.reserve(files.size());
    for (const DemoFile& file : files)
        entries.push_back({.name = file.path, .data = file.data, .method = 8, .utf8 = true, .unix_mode = 0100755});
    return test::build_zip(entries);
}

std::string release_manifest_json(std::string_view version, std::uint32_t build, std::string_view package_url,
                                  std::string_view package, const std::vector<DemoFile>& files) {
    // ordered_json keeps keys in insertion order, where plain json would sort them, so the
    // document reads in the order assigned below.
    nlohmann::ordered_json manifest;
    manifest["schema_version"] = 1;
    manifest["product_id"] = kProductId;
    manifest["platform"] = kPlatform;
    manifest["version"] = version;
    manifest["build"] = build;
    manifest["package_url"] = package_url;
    // Size and hash cover the archive exactly as passed in, so the package must be final before
    // this call.
    manifest["package_size_bytes"] = package.size();
    manifest["package_sha256"] = sha256_hex(package);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const DemoFile& file : files) {
        nlohmann::ordered_json entry;
        entry["path"] = file.path;
        entry["size_bytes"] = file.data.size();
        // This hash and the size above describe the unpacked program, not its compressed entry in
        // the archive.
        entry["sha256"] = sha256_hex(file.data);
        list.push_back(std::move(entry));
    }
    manifest["files"] = std::move(list);
    return manifest.dump(2) + "\n";
}

namespace {

Result<std::string> read_program(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(fmt::format("cannot read {}", path_to_utf8(path)));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(fmt::format("cannot read {}", path_to_utf8(path)));
    return data;
}

}  // namespace

Result<DemoRelease> build_demo_release(const std::filesystem::path& product, const std::filesystem::path& updater,
                                       std::uint32_t build, std::string_view origin) {
    // The release version is what the installer will read back from the installed vorpa.exe.
    auto product_version = platform::read_product_version(product);
    if (!product_version) return fail(fmt::format("{}: {}", path_to_utf8(product), product_version.error()));
    auto version = platform::installed_version_from_text(*product_version);
    if (!version) return fail(fmt::format("{}: {}", path_to_utf8(product), version.error()));

    auto product_bytes = read_program(product);
    if (!product_bytes) return fail(product_bytes.error());
    auto updater_bytes = read_program(updater);
    if (!updater_bytes) return fail(updater_bytes.error());

    // The byte strings are moved out here, so product_bytes and updater_bytes must not be read
    // afterwards.
    std::vector<DemoFile> files{{"vorpa.exe", std::move(*product_bytes)},
                                {"resources/update/update.exe", std::move(*updater_bytes)}};
    DemoRelease release;
    release.version = semver_text(*version);
    release.build = build;
    release.package = pack_release_zip(files);
    release.manifest = release_manifest_json(release.version, build, fmt::format("{}{}", origin, kPackagePath),
                                             release.package, files);
    return release;
}

std::string corrupted_copy(std::string package) {
    // XOR with a non-zero value always changes the byte: in a 5-byte package, index 2 turns from
    // 0x00 into 0x5A. An empty package has no byte to change and is returned as it is.
    if (!package.empty()) package[package.size() / 2] = static_cast<char>(package[package.size() / 2] ^ 0x5A);
    return package;
}

std::string agreement_page(std::string_view file) {
    std::string_view title;
    std::string_view body;
    if (file == "service") {
        title = "柏舟AI 用户许可（演示）";
        body = "这是本地演示发布服务提供的用户许可页面。正式版本的许可条款由官网提供。";
    } else if (file == "privacy") {
        title = "柏舟AI 隐私政策（演示）";
        body = "这是本地演示发布服务提供的隐私政策页面。演示不收集任何数据。";
    } else {
        // The release server turns this empty page into a 404.
        return {};
    }
    // Title and body go in without HTML escaping, which holds only while they are the fixed texts
    // above; the requested name is never echoed.
    return fmt::format(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>{0}</title></head>\n"
        "<body><h1>{0}</h1><p>{1}</p></body></html>\n",
        title, body);
}

}  // namespace vorpa::demo
