#include "release/manifest.h"

#include <gtest/gtest.h>

#include "manifest_samples.h"

namespace vorpa::release {
namespace {

using nlohmann::ordered_json;
using samples::manifest_json;

std::string parse_error(const std::string& text) {
    auto result = parse_release_manifest(text);
    return result.ok() ? "(accepted)" : result.error();
}
std::string parse_error(const ordered_json& document) { return parse_error(document.dump()); }

ordered_json with(const std::string& key, ordered_json value) {
    auto m = manifest_json();
    m[key] = std::move(value);
    return m;
}

ordered_json with_files(std::initializer_list<std::pair<const char*, std::string>> entries) {
    auto m = manifest_json();
    m["files"] = ordered_json::array();
    for (const auto& [path, digest] : entries) m["files"].push_back({{"path", path}, {"size_bytes", 1}, {"sha256", digest}});
    return m;
}

// The product and its updater, then these paths.
ordered_json with_updater_and(std::initializer_list<const char*> paths) {
    auto m = with_files({{"vorpa.exe", samples::kDigestA}, {"resources/update/update.exe", samples::kDigestA}});
    for (const char* path : paths) m["files"].push_back({{"path", path}, {"size_bytes", 1}, {"sha256", samples::kDigestA}});
    return m;
}

TEST(ReleaseManifest, DecodesEveryField) {
    auto result = parse_release_manifest("\r\n\t " + samples::manifest_text("HTTPS://Example.com/pkg.zip?x=1") + " \n");
    ASSERT_TRUE(result.ok()) << result.error();
    const Manifest& m = *result;
    EXPECT_EQ(m.schema_version, 1u);
    EXPECT_EQ(m.product_id, "com.baizhou.vorpa");
    EXPECT_EQ(m.platform, "windows-x64");
    EXPECT_EQ(m.version, "1.4.2");
    EXPECT_EQ(m.build, 42u);
    EXPECT_EQ(m.package_url, "HTTPS://Example.com/pkg.zip?x=1") << "kept as the document gives it";
    EXPECT_EQ(m.package_size_bytes, 123456u);
    EXPECT_EQ(m.package_sha256, samples::kDigestA);
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_EQ(m.files[0], (ReleaseFile{"vorpa.exe", 100, samples::kDigestA}));
    EXPECT_EQ(m.files[1], (ReleaseFile{"resources/update/update.exe", 50, samples::kDigestB}));
    EXPECT_EQ(m.files[2].size_bytes, 0u) << "a size of 0 is accepted here";
}

TEST(ReleaseManifest, RecordsMayBeArraysOfTheirValues) {
    ordered_json files = ordered_json::array({ordered_json::array({"vorpa.exe", 1, samples::kDigestA}),
                                              {{"sha256", samples::kDigestB}, {"path", "resources/update/update.exe"},
                                               {"size_bytes", 2}}});
    ordered_json m = ordered_json::array({1, "com.baizhou.vorpa", "windows-x64", "2.0.0", 7, "https://h/p.zip", 9,
                                          samples::kDigestA, files});
    auto result = parse_release_manifest(m.dump());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->version, "2.0.0");
    EXPECT_EQ(result->files[0].path, "vorpa.exe");
    EXPECT_EQ(result->files[1].size_bytes, 2u);

    ordered_json eight = m;
    eight.erase(8);
    EXPECT_EQ(parse_error(eight), "发布清单格式错误");
    ordered_json ten = m;
    ten.push_back(1);
    EXPECT_EQ(parse_error(ten), "发布清单格式错误");
    ordered_json short_file = m;
    short_file[8][0] = ordered_json::array({"vorpa.exe", 1});
    EXPECT_EQ(parse_error(short_file), "发布清单格式错误");
}

TEST(ReleaseManifest, UnknownKeysAreSkippedWithAnyValue) {
    auto m = manifest_json();
    m["extra_object"] = {{"a", {1, 2, {{"b", nullptr}}}}};
    m["extra_array"] = {1, "x", false};
    m["files"][0]["note"] = {{"deep", {1}}};
    EXPECT_EQ(parse_error(m), "(accepted)");
    // A key that is not a field may even repeat.
    std::string text = samples::manifest_text();
    text.insert(1, "\"x\":1,\"x\":{\"y\":2,\"y\":3},");
    EXPECT_EQ(parse_error(text), "(accepted)");
}

TEST(ReleaseManifest, FormatErrors) {
    std::string text = samples::manifest_text();
    auto m = manifest_json();
    auto missing = m;
    missing.erase("package_sha256");
    auto missing_in_file = m;
    missing_in_file["files"][0].erase("sha256");
    std::string duplicate = text;
    duplicate.insert(1, "\"build\":42,");
    std::string duplicate_in_file = text;
    duplicate_in_file.insert(duplicate_in_file.find("{\"path\""), "{\"path\":\"vorpa.exe\",");
    std::string deep = text;
    deep.insert(1, "\"deep\":" + std::string(200, '[') + std::string(200, ']') + ",");

    const std::pair<const char*, std::string> cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" + text},
        {"trailing data", text + "x"},
        {"second document", text + "{}"},
        {"NUL and trailing data", text + std::string("\0anything", 9)},
        {"NUL and a second manifest", text + std::string(1, '\0') + text},
        {"NUL at the end", text + std::string(1, '\0')},
        {"not an object", "\"manifest\""},
        {"empty", ""},
        {"syntax", text.substr(0, text.size() - 1)},
        {"missing field", missing.dump()},
        {"missing file field", missing_in_file.dump()},
        {"duplicate field", duplicate},
        {"duplicate file field", duplicate_in_file},
        {"build as fraction", with("build", 7.0).dump()},
        {"build negative", with("build", -1).dump()},
        {"build as text", with("build", "7").dump()},
        {"build null", with("build", nullptr).dump()},
        {"build beyond 32 bits", with("build", 4294967296ull).dump()},
        {"size with exponent", with("package_size_bytes", 1e3).dump()},
        {"schema as text", with("schema_version", "1").dump()},
        {"version as number", with("version", 1).dump()},
        {"files as object", with("files", {{"path", "vorpa.exe"}}).dump()},
        {"file entry as text", with("files", {"vorpa.exe"}).dump()},
        {"nesting too deep", deep},
        {"invalid UTF-8", text.substr(0, text.find("1.4.2")) + "1.4.\xC3" + text.substr(text.find("1.4.2") + 5)},
    };
    for (const auto& [what, body] : cases) EXPECT_EQ(parse_error(body), "发布清单格式错误") << what;
}

TEST(ReleaseManifest, ValidationRulesInTheirOrder) {
    const char* kUnsupported = "此安装器不支持该发布清单或产品平台";
    const char* kRelease = "发布版本、构建号或程序包指纹无效";
    auto schema_and_version = with("schema_version", 2);
    schema_and_version["version"] = "1.2";
    auto bad_entry_and_missing_updater = with_files({{"vorpa.exe", samples::kDigestA}, {"VORPA.EXE", samples::kDigestA}});

    const std::pair<ordered_json, std::string> cases[] = {
        {with("schema_version", 2), kUnsupported},
        {schema_and_version, kUnsupported},
        {with("product_id", "com.baizhou.other"), kUnsupported},
        {with("platform", "Windows-x64"), kUnsupported},
        {with("version", "1.2"), kRelease},
        {with("version", "v1.2.3"), kRelease},
        {with("version", " 1.2.3"), kRelease},
        {with("build", 0), kRelease},
        {with("package_size_bytes", 0), kRelease},
        {with("package_sha256", std::string(63, 'a')), kRelease},
        {with("package_sha256", std::string(65, 'a')), kRelease},
        {with("package_sha256", std::string(63, 'a') + "g"), kRelease},
        {with("package_url", "http://h/pkg.zip"), "下载地址必须使用无凭据的 HTTPS"},
        {with("package_url", "https://u:p@h/pkg.zip"), "下载地址必须使用无凭据的 HTTPS"},
        {with("package_url", ""), "下载地址无效"},
        {with("files", ordered_json::array()), "发布清单缺少主程序或更新器"},
        {with_files({{"vorpa.exe", samples::kDigestA}}), "发布清单缺少主程序或更新器"},
        {with_files({{"resources/update/update.exe", samples::kDigestA}}), "发布清单缺少主程序或更新器"},
        {with_files({{"VORPA.EXE", samples::kDigestA}}), "发布文件条目无效 VORPA.EXE"},
        {with_files({{"Resources/x.dll", samples::kDigestA}}), "发布文件条目无效 Resources/x.dll"},
        {with_files({{"other.exe", samples::kDigestA}}), "发布文件条目无效 other.exe"},
        {with_files({{"resources\\x.dll", samples::kDigestA}}), "发布文件条目无效 resources\\x.dll"},
        {with_files({{"resources/x.dll", std::string(63, 'a')}}), "发布文件条目无效 resources/x.dll"},
        {with_files({{"resources/A.dll", samples::kDigestA}, {"resources/a.dll", samples::kDigestA}}),
         "发布文件条目无效 resources/a.dll"},
        {with_files({{"resources/\xC3\x84.dll", samples::kDigestA}, {"resources/\xC3\xA4.dll", samples::kDigestA}}),
         "发布文件条目无效 resources/\xC3\xA4.dll"},
        {with_files({{"resources/../vorpa.exe", samples::kDigestA}}), "不安全的更新路径: resources/../vorpa.exe"},
        {with_files({{"resources/", samples::kDigestA}}), "不安全的更新路径: resources/"},
        {bad_entry_and_missing_updater, "发布文件条目无效 VORPA.EXE"},
        // Paths that differ only in case are one file for the install transaction, which folds
        // with full upper case (ß and ss are one name there).
        {with_updater_and({"resources/stra\xC3\x9F" "e.dat", "resources/strasse.dat"}),
         "发布文件条目无效 resources/strasse.dat"},
        {with_updater_and({"resources/STRASSE.dat", "resources/stra\xC3\x9F" "e.dat"}),
         "发布文件条目无效 resources/stra\xC3\x9F" "e.dat"},
        // Lower case folds where upper case does not: the Kelvin sign and the Ohm sign lower-case
        // to k and ω, which is as much the same name to a user as K and k.
        {with_updater_and({"resources/k.dat", "resources/\u212A.dat"}), "发布文件条目无效 resources/\u212A.dat"},
        {with_updater_and({"resources/\u212A.dat", "resources/k.dat"}), "发布文件条目无效 resources/k.dat"},
        {with_updater_and({"resources/\u03C9.dat", "resources/\u2126.dat"}), "发布文件条目无效 resources/\u2126.dat"},
        {with_updater_and({"resources/\u2126/a.dat", "resources/\u03A9/A.dat"}), "发布文件条目无效 resources/\u03A9/A.dat"},
        // A device name with blanks before its extension is still the device on Windows.
        {with_updater_and({"resources/nul .txt"}), "不安全的更新路径: resources/nul .txt"},
        {with_updater_and({"resources/CON .txt"}), "不安全的更新路径: resources/CON .txt"},
        // The updater's pending update, in any spelling, and the updater under another spelling.
        {with_updater_and({"resources/update/update.exe.new"}), "发布文件条目无效 resources/update/update.exe.new"},
        {with_updater_and({"resources/Update/UPDATE.EXE.new"}), "发布文件条目无效 resources/Update/UPDATE.EXE.new"},
        {with_files({{"vorpa.exe", samples::kDigestA}, {"resources/update/Update.exe", samples::kDigestA}}),
         "发布文件条目无效 resources/update/Update.exe"},
        {with_updater_and({"resources/update/update.exe.new", "VORPA.EXE"}),
         "发布文件条目无效 resources/update/update.exe.new"},
    };
    for (const auto& [document, message] : cases) EXPECT_EQ(parse_error(document), message) << document.dump();
}

TEST(ReleaseManifest, AcceptedVariants) {
    auto pre_release = with("version", "1.2.3-beta.1+exp.5");
    auto upper = with("package_sha256", std::string(64, 'A'));
    auto result = parse_release_manifest(upper.dump());
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->package_sha256, std::string(64, 'A')) << "kept upper-case";
    EXPECT_EQ(parse_error(pre_release), "(accepted)");
    EXPECT_EQ(parse_error(with("build", 4294967295u)), "(accepted)");
    EXPECT_EQ(parse_error(with("package_size_bytes", 18446744073709551615ull)), "(accepted)");
    // Names near the updater's own are ordinary program files.
    EXPECT_EQ(parse_error(with_updater_and({"resources/update/update.exe.old", "resources/update/new/update.exe",
                                            "resources/update/update.exe.new.txt"})),
              "(accepted)");
    // Blanks after a name that is no device, and a device name inside a longer stem.
    EXPECT_EQ(parse_error(with_updater_and({"resources/CON_ .txt", "resources/nul1 .txt", "resources/null .txt"})),
              "(accepted)");
}

// Names of the shape Windows gives the short names it makes (a base of at most eight characters
// ending in a tilde and digits, an extension of at most three), which Windows may take for the
// short name of another file in the folder, a user's file among them, are refused in any
// component. Every other name with a tilde is the release's own.
TEST(ReleaseManifest, OnlyNamesOfTheShortNameShapeWithATildeAreRefused) {
    struct Case {
        const char* path;
        bool refused;
    };
    const Case cases[] = {
        {"resources/VORPA~1.DAT", true},
        {"resources/mylong~1.txt", true},
        {"resources/PROGRA~1/x.dll", true},
        {"resources/A~1", true},
        {"resources/MYC8F2~1.TXT", true},     // the hashed form
        {"resources/AB~12345.D", true},       // eight characters in all
        {"resources/a~b~1.png", true},        // the last tilde counts
        {"resources/\u67CF\u821F~1.dll", true},
        {"resources/dir/LONGN~12/x.y", true},
        {"resources/a~b.png", false},
        {"resources/MYLO~KHL.TXT", false},    // no digits after the tilde
        {"resources/~.x", false},
        {"resources/a~.txt", false},
        {"resources/~1.txt", false},          // nothing before the tilde
        {"resources/a~1b.txt", false},        // a letter after the digits
        {"resources/ab~1.text", false},       // four after the dot
        {"resources/abcdefg~1.txt", false},   // nine before the dot
        {"resources/a.b~1.d", false},         // two dots
        {"resources/my~long~name.txt", false},
        {"resources/tilde~dir~9/x.y", false},
        {"resources/~/x~y.z", false},
    };
    for (const Case& c : cases) {
        const std::string expected = c.refused ? std::string("发布文件条目无效 ") + c.path : "(accepted)";
        EXPECT_EQ(parse_error(with_updater_and({c.path})), expected) << c.path;
    }
}

TEST(ReleaseManifest, Sha256HexRule) {
    EXPECT_TRUE(is_sha256_hex(std::string(64, '0')));
    EXPECT_TRUE(is_sha256_hex(samples::kDigestB));
    EXPECT_FALSE(is_sha256_hex(std::string(64, 'g')));
    EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
    EXPECT_FALSE(is_sha256_hex(""));
}

}  // namespace
}  // namespace vorpa::release
