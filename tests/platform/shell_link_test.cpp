/*
 * Checks the text form of a shortcut, a header line followed by four fields in a fixed order, by
 * saving links into a temporary folder and comparing the file's bytes. The same files are loaded
 * again and must equal the link they came from. Other tests hand the loader files that differ from
 * the form in one detail, and make saving fail through an injected fault or a missing folder.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/fault_injection.h"
#include "platform/shell_link.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// The documented lines, with line breaks and backslashes in values escaped; each file reads
// back as the link it was written from.
TEST(ShellLink, WritesTheDocumentedLinesAndReadsThemBack) {
    struct Case {
        const char* file;
        ShellLink link;
        std::string text;
    };
    // The first link has empty fields, which still get their lines. In the second, a backslash is
    // doubled and a line feed or carriage return becomes \n or \r, so a value can never start a
    // new line. Quotes and Chinese characters stay as they are.
    const Case cases[] = {
        {"柏舟AI.lnk", {"/home/u/Programs/Vorpa/vorpa.exe", "", "/home/u/Programs/Vorpa", ""},
         "[VorpaShortcut]\nTarget=/home/u/Programs/Vorpa/vorpa.exe\nArguments=\n"
         "WorkingDirectory=/home/u/Programs/Vorpa\nIcon=\n"},
        {"x.lnk", {"/a\\b/line\nbreak/vorpa.exe", "--x \"y\"\r\n", "/w\\", "/icons/柏舟.ico"},
         "[VorpaShortcut]\nTarget=/a\\\\b/line\\nbreak/vorpa.exe\nArguments=--x \"y\"\\r\\n\n"
         "WorkingDirectory=/w\\\\\nIcon=/icons/柏舟.ico\n"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(save_shell_link(dir / c.file, c.link).ok());
        EXPECT_EQ(read_file(dir / c.file), c.text);
        auto loaded = load_shell_link(dir / c.file);
        ASSERT_TRUE(loaded.ok()) << loaded.error().text();
        EXPECT_EQ(*loaded, c.link);
    }
}

TEST(ShellLink, SavingReplacesAnExistingFile) {
    TempDir dir;
    // Longer than the 61 bytes of the new link, so a save that did not drop the old content would
    // leave a tail behind.
    write_file(dir / "x.lnk", "something much longer than the link that replaces it ................................");
    ASSERT_TRUE(save_shell_link(dir / "x.lnk", {"/t", "", "", ""}).ok());
    EXPECT_EQ(read_file(dir / "x.lnk"), "[VorpaShortcut]\nTarget=/t\nArguments=\nWorkingDirectory=\nIcon=\n");
}

TEST(ShellLink, RefusesFilesThatAreNotLinks) {
    TempDir dir;
    using namespace std::string_literals;  // the binary case holds NUL bytes
    // The loader accepts exactly what the writer produces, so one missing line feed, one extra
    // line or a CR in the header is enough to refuse a file.
    const std::string cases[] = {
        "",
        "[VorpaShortcut]\n",
        "[VorpaShortcut]\nTarget=/t\nArguments=\nWorkingDirectory=\nIcon=",          // no final line feed
        "[VorpaShortcut]\nTarget=/t\nArguments=\nWorkingDirectory=\nIcon=\nExtra=\n",  // trailing line
        "[VorpaShortcut]\nArguments=\nTarget=/t\nWorkingDirectory=\nIcon=\n",         // order
        "[VorpaShortcut]\nTarget=/t\\x\nArguments=\nWorkingDirectory=\nIcon=\n",      // unknown escape
        "[VorpaShortcut]\r\nTarget=/t\nArguments=\nWorkingDirectory=\nIcon=\n",
        "L\0\0\0\x01\x14\x02\0"s,  // the start of a Windows link
    };
    for (const std::string& bytes : cases) {
        write_file(dir / "bad.lnk", bytes);
        auto loaded = load_shell_link(dir / "bad.lnk");
        ASSERT_FALSE(loaded.ok()) << bytes;
        EXPECT_EQ(loaded.error().code, EINVAL);
    }
    // This text is well formed, but its target is 2 MiB long: the size alone makes the loader
    // refuse it.
    write_file(dir / "huge.lnk", "[VorpaShortcut]\nTarget=" + std::string(2 * 1024 * 1024, 'a') +
                                     "\nArguments=\nWorkingDirectory=\nIcon=\n");
    EXPECT_FALSE(load_shell_link(dir / "huge.lnk").ok());
    auto missing = load_shell_link(dir / "missing.lnk");
    ASSERT_FALSE(missing.ok());
    // A missing file has to stay distinguishable from a malformed one, which gives EINVAL.
    EXPECT_TRUE(missing.error().not_found());
}

TEST(ShellLink, SaveFailuresAreReported) {
    TempDir dir;
    // The first write after this call fails.
    arm_fault(FaultPoint::Write, 1);
    auto saved = save_shell_link(dir / "x.lnk", {"/t", "", "", ""});
    // There is no fixture to clear the fault, and the next save must fail for its own reason.
    clear_faults();
    EXPECT_FALSE(saved.ok());
    // Saving does not create the missing parent folder.
    EXPECT_FALSE(save_shell_link(dir / "no-such-dir" / "x.lnk", {"/t", "", "", ""}).ok());
}

}  // namespace
}  // namespace vorpa::platform
