/*
 * Checks the conversion between UTF-8 text and filesystem paths in both directions. Valid text
 * must survive the round trip and match the library's own reading, while invalid text must convert
 * without an exception. What invalid text becomes depends on whether the platform's paths hold
 * bytes or UTF-16 units.
 */
#include "core/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorpa {
namespace {

namespace fs = std::filesystem;

constexpr bool kWidePaths = sizeof(fs::path::value_type) == sizeof(char16_t);

// Building from char8_t makes the library take the bytes as UTF-8; plain char would go through the
// native narrow encoding on Windows.
fs::path library_reading(std::string_view text) { return fs::path(std::u8string(text.begin(), text.end())); }

TEST(PathText, UnicodeTextCrossesBothWaysUnchanged) {
    const std::string cases[] = {
        "",
        "C:\\Users\\张伟\\AppData\\Local\\VorpaInstaller",
        "D:\\程序\\柏舟AI\\vorpa.exe",
        "/home/用户/柏舟AI 😀 한글 é ß",
        "plain ascii\\with spaces",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const fs::path path = path_from_utf8(text);
        // The library's own reading of UTF-8 (char8_t) is the reference for valid text.
        EXPECT_EQ(path, library_reading(text));
        EXPECT_EQ(path_to_utf8(path), text);
        // Joining to an empty path adds no separator, so the empty case expects the bare name.
        EXPECT_EQ(path_to_utf8(path / path_from_utf8("安装.log")), text.empty() ? "安装.log" : text + (kWidePaths ? "\\" : "/") + "安装.log");
    }
}

TEST(PathText, InvalidTextNeverThrows) {
    const std::string lone_continuation = "dir\x80name";
    // These are two bytes of a three-byte sequence; UTF-16 paths show them as one replacement
    // character, not two.
    const std::string cut_sequence = "dir\xE6\x9F";
    for (const std::string& text : {lone_continuation, cut_sequence}) {
        fs::path path;
        ASSERT_NO_THROW(path = path_from_utf8(text));
        // Paths of bytes keep them; UTF-16 paths hold the replacement character.
        if (kWidePaths) EXPECT_EQ(path_to_utf8(path), text.substr(0, 3) + "\xEF\xBF\xBD" + (text == lone_continuation ? "name" : ""));
        else EXPECT_EQ(path_to_utf8(path), text);
    }
}

#ifdef _WIN32  // only UTF-16 paths can hold a lone surrogate
TEST(PathText, UnpairedSurrogateBecomesReplacementCharacter) {
    fs::path::string_type native;
    native.push_back(static_cast<fs::path::value_type>('a'));
    native.push_back(static_cast<fs::path::value_type>(0xD800));
    native.push_back(static_cast<fs::path::value_type>('b'));
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ(path_to_utf8(fs::path(native)), "a\xEF\xBF\xBD" "b");
}
#endif

}  // namespace
}  // namespace vorpa
