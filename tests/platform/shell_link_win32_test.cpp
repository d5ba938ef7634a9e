// Shell links written and read through IShellLinkW and IPersistFile.
#include <gtest/gtest.h>

#include "core/path_text.h"
#include "platform/shell_link.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;

// Chinese characters and a space in the folder, the link's name and the arguments would expose a
// conversion through the ANSI code page.
TEST(ShellLinkWin32, EveryFieldReadsBackInEveryScript) {
    test::TempDir dir;
    const fs::path install = dir / u8"程序 柏舟AI";
    fs::create_directories(install);
    // Gives the link a target that exists. The content is only a stub, as nothing runs it.
    test::write_file(install / "vorpa.exe", "MZ");
    const ShellLink link{install / "vorpa.exe", "--flag \"quoted 值\"", install, install / "vorpa.exe"};
    const fs::path file = dir / u8"柏舟AI.lnk";
    ASSERT_TRUE(save_shell_link(file, link)) << "save";
    EXPECT_TRUE(fs::is_regular_file(file));
    auto loaded = load_shell_link(file);
    ASSERT_TRUE(loaded) << loaded.error().text();
    // Paths are compared as UTF-8 text, so a failure prints them readably.
    EXPECT_EQ(path_to_utf8(loaded->target), path_to_utf8(link.target));
    EXPECT_EQ(loaded->arguments, link.arguments);
    EXPECT_EQ(path_to_utf8(loaded->working_directory), path_to_utf8(link.working_directory));
    EXPECT_EQ(path_to_utf8(loaded->icon), path_to_utf8(link.icon));

    // Saved again with only a target: the other fields are unset.
    ASSERT_TRUE(save_shell_link(file, ShellLink{install / "vorpa.exe", "", {}, {}}));
    loaded = load_shell_link(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->arguments, "");
    EXPECT_TRUE(loaded->working_directory.empty());
}

TEST(ShellLinkWin32, WhatIsNotALinkIsInvalidDataAndMissingIsNotFound) {
    test::TempDir dir;
    // The first lines of the text form used on other platforms, which the shell's own loader must
    // refuse.
    test::write_file(dir / "text.lnk", "[VorpaShortcut]\nTarget=x\n");
    auto not_link = load_shell_link(dir / "text.lnk");
    ASSERT_FALSE(not_link.ok());
    EXPECT_EQ(not_link.error().code, 13);  // ERROR_INVALID_DATA
    EXPECT_TRUE(load_shell_link(dir / "missing.lnk").error().not_found());
    // As with the text form, a missing parent folder is an error and is not created.
    EXPECT_FALSE(save_shell_link(dir / "missing" / "x.lnk", ShellLink{dir / "x.exe", "", {}, {}}).ok());
}

}  // namespace
}  // namespace vorpa::platform
