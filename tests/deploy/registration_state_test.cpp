/*
 * Pins down how an existing registration is read into a RegistrationSnapshot, saved as
 * registration-before.json and put back after a failed install. Data flows one way through the
 * tests: registry values, links and an owned-files list are planted in a UserEnvironment,
 * read_registration_state collects them, write_registration_snapshot saves them, and
 * restore_registration undoes later changes. The save has to come before the restore, because an
 * unsaved snapshot restores nothing. Saved text is compared byte for byte, so key order and
 * escapes are part of the contract. Injected faults are armed just before the call under test and
 * cleared right after it.
 */
#include "deploy/registration_state.h"
#include "platform/file_contents.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/path_text.h"
#include "deploy/registration_fixture.h"
#include "platform/fault_injection.h"
#include "platform/file.h"

namespace vorpa::deploy {
namespace {

using platform::RegistryValue;
using namespace test_support;

// Plain test-side spellings of the file's pieces, for paths and links made at test time.
std::string bytes_json(const std::string& bytes) {
    // The cast to unsigned char keeps high bytes positive: 0xff is written as 255, not -1. The
    // comma goes before each item but the first, so an empty string gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(static_cast<unsigned char>(bytes[i]));
    return out + "]";
}
// A path as the file spells it: a JSON string's contents (Windows paths have backslashes).
std::string path_json(const fs::path& path) {
    // dump() puts the text in quotes, and the substr takes off the first and last character,
    // leaving the escapes in place. A path C:\a becomes "C:\\a" with quotes and C:\\a without
    // them.
    const std::string quoted = nlohmann::json(path_to_utf8(path)).dump();
    return quoted.substr(1, quoted.size() - 2);
}
// Spells a text value as the registry holds it: UTF-16 little-endian with a two-byte terminator.
// "A" gives bytes [65,0,0,0] and type 1. Characters are widened one byte at a time, so the
// argument must be ASCII; a path with other characters would come out wrong.
std::string text_entry(const std::string& ascii, int type = 1) {
    std::string utf16;
    for (char c : ascii) utf16 += std::string{c, '\0'};
    return "{\"bytes\":" + bytes_json(utf16 + std::string(2, '\0')) + ",\"type\":" + std::to_string(type) + "}";
}

// Uses EXPECT because ASSERT needs a void function. A failed read is reported with its error text
// and the caller goes on with an empty snapshot.
RegistrationSnapshot read_state(const fs::path& dir, bool allow_replace = true) {
    auto state = read_registration_state(dir, allow_replace);
    EXPECT_TRUE(state.ok()) << (state.ok() ? "" : state.error());
    return state.ok() ? std::move(*state) : RegistrationSnapshot{};
}

// The error of a file created new where the name is taken (a file or a directory): EEXIST
// here; on Windows ERROR_FILE_EXISTS, which is not the error of a move or a new directory there.
#ifdef _WIN32
constexpr int kCreatedOverAName = 80;
#else
constexpr int kCreatedOverAName = EEXIST;
#endif

// Turns success into "<ok>", so a comparison with an expected error fails with readable text and
// error() is not called on a good result.
std::string message_of(const Result<RegistrationSnapshot>& state) { return state.ok() ? "<ok>" : state.error(); }

// With nothing installed the parts differ in how they say so: the receipt and the registry values
// are null, the legacy keys are an empty list, and both shortcut slots still name a path with null
// bytes. The saved flag turns true through the write, not through the read.
TEST(RegistrationSnapshotFile, NoRegistrationAtAll) {
    UserEnvironment env;
    auto state = read_state(env.install);
    EXPECT_FALSE(state.registry_values);
    EXPECT_FALSE(state.saved);
    TempDir transaction;
    ASSERT_TRUE(write_registration_snapshot(state, transaction.path()).ok());
    EXPECT_TRUE(state.saved);
    EXPECT_EQ(read_file(transaction / "registration-before.json"),
              "{\"desktop\":{\"bytes\":null,\"path\":\"" + path_json(env.desktop_link()) +
                  "\"},\"install_root\":\"" + path_json(env.install) +
                  "\",\"legacy_keys\":[],\"receipt\":null,\"registry_key\":\"com.baizhou.vorpa.Setup\","
                  "\"registry_root\":\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\","
                  "\"registry_values\":null,\"start_menu\":{\"bytes\":null,\"path\":\"" +
                  path_json(env.start_menu_link()) + "\"}}");
}

TEST(RegistrationSnapshotFile, EveryPartOfARegistration) {
    UserEnvironment env;
    auto key = create_key(kSetupKey);
    set_text(key, "DisplayName", "A");
    set_text(key, "InstallLocation", path_to_utf8(env.install));
    // A number is saved as its raw little-endian bytes, so 7 appears as [7,0,0,0] with type 4.
    ASSERT_TRUE(key.set_value("DisplayIcon", platform::registry_dword_value(7)).ok());
    // A type number above 11 counts as unreadable.
    ASSERT_TRUE(key.set_value("UninstallString", RegistryValue{12, "xy"}).ok());
    // The expandable string type has to survive as type 2; saving it as plain text would change
    // how the value behaves once restored.
    ASSERT_TRUE(key.set_value("Publisher", platform::registry_text_value("b", platform::kRegExpandSz)).ok());
    // The length is given because the data starts with a NUL, where a plain C string would end.
    ASSERT_TRUE(key.set_value("UninstallEntrySha256", RegistryValue{platform::kRegBinary, std::string("\0\xff", 2)}).ok());
    // EstimatedSize is not among the value names the snapshot takes from the setup key, so it is
    // missing from the expected text.
    set_text(key, "EstimatedSize", "not kept");
    auto legacy = create_key(std::string(kUninstallRoot) + "\\com.baizhou.vorpa");
    set_text(legacy, "InstallLocation", path_to_utf8(env.install));
    // A legacy key is kept with names the setup key's list does not have, so X must show up in the
    // snapshot.
    ASSERT_TRUE(legacy.set_value("X", platform::registry_dword_value(1)).ok());
    // This key has a legacy name too, but its location is another directory, so it must stay out
    // of legacy_keys.
    auto foreign = create_key(std::string(kUninstallRoot) + "\\柏舟AI");
    set_text(foreign, "InstallLocation", path_to_utf8(env.root / "elsewhere"));
    fs::create_directories(env.root / "elsewhere");
    // The list is saved as raw bytes and not parsed on reading: these three characters come out as
    // [91,93,10], line break included.
    write_file(env.owned_list(), "[]\n");
    // No StartMenuShortcut value: the default slot is the registered one, and it holds our link.
    write_link(env.start_menu_link(), env.install);
    // The usual desktop name is taken by a link to another directory. The snapshot therefore
    // settles on the "(Vorpa)" name, where no link stands yet, and records null bytes for it.
    write_link(env.desktop_link(), env.root / "elsewhere");

    // The link's bytes as saved: on Windows the .lnk file as IShellLinkW wrote it.
    EXPECT_EQ(link_file(env.start_menu_link()), link_bytes_to(env.install));
    const std::string link_saved = read_file(env.start_menu_link());

    auto state = read_state(env.install);
    TempDir transaction;
    ASSERT_TRUE(write_registration_snapshot(state, transaction.path()).ok());
    // Nine value names are listed whether they were set or not. DisplayVersion was not set and
    // UninstallString has an unreadable type, and both appear as null. The object keys are in
    // alphabetical order.
    const std::string expected =
        "{\"desktop\":{\"bytes\":null,\"path\":\"" + path_json(env.desktop / u8"柏舟AI (Vorpa).lnk") +
        "\"},\"install_root\":\"" + path_json(env.install) +
        "\",\"legacy_keys\":[[\"com.baizhou.vorpa\",[[\"InstallLocation\"," + text_entry(path_to_utf8(env.install)) +
        "],[\"X\",{\"bytes\":[1,0,0,0],\"type\":4}]]]],\"receipt\":[91,93,10],"
        "\"registry_key\":\"com.baizhou.vorpa.Setup\","
        "\"registry_root\":\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\","
        "\"registry_values\":[[\"DisplayName\"," + text_entry("A") + "],[\"DisplayVersion\",null],[\"InstallLocation\"," +
        text_entry(path_to_utf8(env.install)) + "],[\"DisplayIcon\",{\"bytes\":[7,0,0,0],\"type\":4}],[\"UninstallString\",null],"
        "[\"Publisher\"," + text_entry("b", 2) + "],[\"DesktopShortcut\",null],[\"StartMenuShortcut\",null],"
        "[\"UninstallEntrySha256\",{\"bytes\":[0,255],\"type\":3}]],"
        "\"start_menu\":{\"bytes\":" + bytes_json(link_saved) + ",\"path\":\"" +
        path_json(env.start_menu_link()) + "\"}}";
    EXPECT_EQ(read_file(transaction / "registration-before.json"), expected);
}

// Builds the snapshot by hand, with no environment, to reach characters that a real path may not
// hold. Quotes, backslashes and control characters are escaped, 0x7f and Chinese text stay as they
// are, and an invalid byte becomes U+FFFD, written as ef bf bd.
TEST(RegistrationSnapshotFile, StringsUseTheStandardEscapes) {
    RegistrationSnapshot snapshot;
    // A name that is no valid text: here an invalid byte, on Windows an unpaired surrogate.
#ifdef _WIN32
    snapshot.install_root = fs::path(std::wstring(L"/a\"b\\c\nd\te\x01\x7f柏") + wchar_t(0xD800));
#else
    snapshot.install_root = fs::path(std::string("/a\"b\\c\nd\te\x01\x7f" "柏\xff"));
#endif
    // A record with a path but no bytes is written as an object with null bytes. The desktop slot
    // is left unset, and there the whole entry is null.
    ShortcutRecord record;
    record.path = "/p/\b\f\r.lnk";
    snapshot.start_menu = record;
    LegacyKeySnapshot legacy{"柏舟AI", {{"\x1f", RegistryValue{0, ""}}}};
    snapshot.legacy_keys.push_back(legacy);
    EXPECT_EQ(registration_snapshot_json(snapshot),
              "{\"desktop\":null,\"install_root\":\"/a\\\"b\\\\c\\nd\\te\\u0001\x7f柏\xef\xbf\xbd\","
              "\"legacy_keys\":[[\"柏舟AI\",[[\"\\u001f\",{\"bytes\":[],\"type\":0}]]]],\"receipt\":null,"
              "\"registry_key\":\"com.baizhou.vorpa.Setup\","
              "\"registry_root\":\"Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\","
              "\"registry_values\":null,\"start_menu\":{\"bytes\":null,\"path\":\"/p/\\b\\f\\r.lnk\"}}");
}

TEST(RegistrationSnapshotFile, IsCreatedNewAndFailuresLeaveItUnsaved) {
    UserEnvironment env;
    auto state = read_state(env.install);
    TempDir transaction;
    write_file(transaction / "registration-before.json", "older");
    // The snapshot must be created new. An older one may be the sole record of an earlier state,
    // so a taken name is an error and the old content stays.
    auto refused = write_registration_snapshot(state, transaction.path());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "创建安装登记恢复资料失败 " + platform::os_error_from_code(kCreatedOverAName).text());
    EXPECT_EQ(read_file(transaction / "registration-before.json"), "older");
    EXPECT_FALSE(state.saved);

    struct Case {
        platform::FaultPoint point;
        std::string message;
    } cases[] = {
        {platform::FaultPoint::Write, "写入安装登记恢复资料失败 "},
        {platform::FaultPoint::Flush, "保存安装登记恢复资料失败 "},
    };
    for (const auto& c : cases) {
        // A new directory for each case lets the creation succeed, so the call gets as far as the
        // armed write or flush.
        TempDir dir;
        platform::arm_fault(c.point, 1);
        auto failed = write_registration_snapshot(state, dir.path());
        platform::clear_faults();
        ASSERT_FALSE(failed.ok());
        // The injected error is code 5 on both platforms, so this expectation needs no platform
        // switch, unlike the taken name above.
        EXPECT_EQ(failed.error(), c.message + platform::os_error_from_code(5).text());
        EXPECT_FALSE(state.saved);
        EXPECT_TRUE(restore_registration(state).ok()) << "an unsaved snapshot restores nothing";
    }
}

// The list is read with the state but may change before the snapshot is saved. Saving the old
// bytes would then make a rollback overwrite the newer list, so the write compares first and
// refuses.
TEST(RegistrationSnapshotFile, RefusesAnOwnedListChangedSinceTheRead) {
    UserEnvironment env;
    write_file(env.owned_list(), "{\"a\":1}");
    auto state = read_state(env.install);
    EXPECT_EQ(state.owned_files, "{\"a\":1}");
    TempDir transaction;
    for (const char* now : {"{\"a\":2}", ""}) {
        // The empty string in the loop stands for a deleted list, so a changed list and a vanished
        // one are both covered by the same snapshot.
        if (*now) write_file(env.owned_list(), now);
        else fs::remove(env.owned_list());
        auto refused = write_registration_snapshot(state, transaction.path());
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), "安装文件登记已变化，请重试");
        // The refusal comes before the file is created, which also leaves the name free for the
        // next round.
        EXPECT_FALSE(fs::exists(transaction / "registration-before.json"));
    }
}

TEST(ReadFileIfExists, BoundedAndRefusingLinks) {
    TempDir dir;
    // A missing file is a success holding no content, so callers can tell it from a read failure.
    auto missing = platform::read_file_if_exists(dir / "missing");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(*missing);
    // The limit is inclusive: exactly 4 MiB is read, and one byte more, in the next file, is
    // refused.
    write_file(dir / "max", std::string(4 * 1024 * 1024, 'x'));
    auto max = platform::read_file_if_exists(dir / "max");
    ASSERT_TRUE(max.ok());
    EXPECT_EQ((*max)->size(), 4u * 1024 * 1024);
    write_file(dir / "over", std::string(4 * 1024 * 1024 + 1, 'x'));
    fs::create_directory(dir / "dir");
    write_file(dir / "target", "t");
    std::vector<const char*> names = {"over", "dir"};
    // Links cannot be made on all systems. A name joins the list after its link was really made;
    // otherwise it would be a missing file, which is accepted.
    if (test::make_symlink_for_case(dir / "target", dir / "link")) names.push_back("link");
    // The link itself is looked at, not its target. A dangling link is refused and must not pass
    // as a missing file.
    if (test::make_symlink_for_case(dir / "missing", dir / "dangling")) names.push_back("dangling");
    for (const char* name : names) {
        auto refused = platform::read_file_if_exists(dir / name);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error(), "无法接管该维护文件 " + path_to_utf8(dir / name));
    }
    // A path below a regular file cannot exist, and it is reported as missing, not as an error.
    auto below_file = platform::read_file_if_exists(dir / "target" / "x");
    ASSERT_TRUE(below_file.ok());
    EXPECT_FALSE(*below_file);
}

TEST(RegistrationState, AnotherDirectorysRegistration) {
    UserEnvironment env;
    const fs::path other = env.root / "Other" / "Vorpa";
    fs::create_directories(other);
    auto key = create_key(kSetupKey);
    set_text(key, "InstallLocation", path_to_utf8(other));
    set_text(key, "StartMenuShortcut", path_to_utf8(env.start_menu_link()));
    write_link(env.start_menu_link(), other);
    const std::string taken = "另一个安装目录已有当前用户维护登记，请选择该目录";

    // Without permission to replace, the other directory's registration is refused even though
    // that directory is empty.
    EXPECT_EQ(message_of(read_registration_state(env.install, false)), taken);
    // Either marker alone is enough to show that the product is still there. Each is removed
    // before the next round, so the two are checked separately.
    for (const char* marker : {"vorpa.exe", ".vorpa-install-owned.json"}) {
        write_file(other / marker, "x");
        EXPECT_EQ(message_of(read_registration_state(env.install, true)), taken) << marker;
        fs::remove(other / marker);
    }
    // Nothing of the product left there: the registration is taken over, with its shortcut.
    auto state = read_state(env.install, true);
    EXPECT_TRUE(state.replaces_other_registration);
    ASSERT_TRUE(state.start_menu);
    EXPECT_EQ(state.start_menu->path, env.start_menu_link());
    EXPECT_TRUE(state.start_menu->targets_previous_dir);
    // The same registration written in another form of this directory is this directory's own.
    set_text(key, "InstallLocation", path_to_utf8(env.install) + "/");
    // Replacing is not allowed in this call, so its success already shows that the trailing slash
    // did not make the directory a different one.
    EXPECT_FALSE(read_state(env.install, false).replaces_other_registration);
}

// A registration that names no directory cannot be matched with anything, so it is refused even
// when replacing is allowed. A location of the wrong type counts the same as none.
TEST(RegistrationState, MissingInstallLocationOrUnreadableStartMenuValue) {
    UserEnvironment env;
    auto key = create_key(kSetupKey);
    set_text(key, "DisplayName", "柏舟AI");
    EXPECT_EQ(message_of(read_registration_state(env.install, true)), "现有登记缺少可核对的安装路径");
    ASSERT_TRUE(key.set_value("InstallLocation", platform::registry_dword_value(1)).ok());
    EXPECT_EQ(message_of(read_registration_state(env.install, true)), "现有登记缺少可核对的安装路径");
    set_text(key, "InstallLocation", path_to_utf8(env.install));
    ASSERT_TRUE(key.set_value("StartMenuShortcut", platform::registry_dword_value(1)).ok());
    EXPECT_TRUE(message_of(read_registration_state(env.install, true)).starts_with("无法读取开始菜单快捷方式登记 "));
}

TEST(RegistrationState, LegacyKeysOfOtherDirectoriesAreNotKept) {
    UserEnvironment env;
    fs::create_directories(env.root / "elsewhere");
    auto mine = create_key(std::string(kUninstallRoot) + "\\柏舟AI");
    // The location may come from the uninstall string alone.
    set_text(mine, "UninstallString", "\"" + path_to_utf8(env.install / "uninstall.exe") + "\" /S");
    auto other = create_key(std::string(kUninstallRoot) + "\\com.baizhou.vorpa");
    set_text(other, "InstallLocation", path_to_utf8(env.root / "elsewhere"));
    write_link(env.start_menu_link(), env.install);
    auto state = read_state(env.install);
    ASSERT_EQ(state.legacy_keys.size(), 1u);
    EXPECT_EQ(state.legacy_keys[0].name, "柏舟AI");
    // A kept legacy key makes the default start-menu link the registered one.
    ASSERT_TRUE(state.start_menu);
    EXPECT_EQ(link_of(state.start_menu->bytes), link_bytes_to(env.install));
}

TEST(RegistrationState, WithoutADesktopTheSnapshotStillStands) {
    UserEnvironment env;
    // The desktop folder named here does not exist. That costs the desktop slot and adds a log
    // line, but the read goes on, and the start-menu slot is there although it holds no link.
    env.registry.set_shell_folders(env.programs, env.home, env.root / "no-desktop");
    auto state = read_state(env.install);
    EXPECT_FALSE(state.desktop);
    EXPECT_TRUE(state.start_menu);
    EXPECT_NE(file_or_none(env.data_dir / "install.log").find("无法定位当前用户的桌面"), std::string::npos);
}

TEST(RestoreRegistration, PutsBackValuesWithTheirTypesAndDeletesNewOnes) {
    UserEnvironment env;
    auto key = create_key(kSetupKey);
    set_text(key, "InstallLocation", path_to_utf8(env.install));
    // A binary value under a name that normally holds text, ending in a zero byte. It comes back
    // intact if type and raw bytes are restored, and would be lost if the value were treated as a
    // string.
    ASSERT_TRUE(key.set_value("DisplayVersion", RegistryValue{platform::kRegBinary, std::string("\x01\x02\x00", 3)}).ok());
    ASSERT_TRUE(key.set_value("Publisher", platform::registry_qword_value(99)).ok());
    const std::string hive_before = env.registry_contents();
    auto state = read_state(env.install);
    TempDir transaction;
    ASSERT_TRUE(write_registration_snapshot(state, transaction.path()).ok());

    // The changes cover the cases a rollback meets: a value overwritten with another type, one
    // deleted, and two that did not exist before. Comparing the whole hive afterwards also catches
    // leftovers.
    set_text(key, "DisplayVersion", "2.0.0");
    ASSERT_TRUE(key.delete_value("Publisher").ok());
    set_text(key, "DisplayName", "new");
    set_text(key, "UninstallEntrySha256", "new");
    ASSERT_TRUE(restore_registration(state).ok());
    EXPECT_EQ(env.registry_contents(), hive_before);
    EXPECT_EQ(query(kSetupKey, "Publisher"), platform::registry_qword_value(99));

    // No key before: the rollback deletes it, and a key already gone is no failure.
    UserEnvironment fresh;
    auto none = read_state(fresh.install);
    TempDir transaction2;
    ASSERT_TRUE(write_registration_snapshot(none, transaction2.path()).ok());
    set_text(create_key(kSetupKey), "DisplayName", "x");
    ASSERT_TRUE(restore_registration(none).ok());
    EXPECT_FALSE(key_exists(kSetupKey));
    ASSERT_TRUE(restore_registration(none).ok());
}

TEST(RestoreRegistration, AReplacedShortcutIsReportedWhileTheRestIsRestored) {
    UserEnvironment env;
    fs::create_directories(env.root / "Old");
    auto key = create_key(kSetupKey);
    set_text(key, "InstallLocation", path_to_utf8(env.root / "Old"));
    write_link(env.start_menu_link(), env.root / "Old");
    write_file(env.owned_list(), "{\"before\":true}");
    // The list is gone when the state is read, so the rollback has to delete the one written
    // later, not bring back this content.
    fs::remove(env.owned_list());
    auto state = read_state(env.install);
    ASSERT_TRUE(state.replaces_other_registration);
    TempDir transaction;
    ASSERT_TRUE(write_registration_snapshot(state, transaction.path()).ok());

    ASSERT_TRUE(create_shortcut(*state.start_menu, env.install).ok());
    // Another program's file now stands where the installer put its link. The rollback may not
    // overwrite it, so it reports the path and leaves the file alone.
    write_file(env.start_menu_link(), "the user's link");
    set_text(key, "InstallLocation", path_to_utf8(env.install));
    write_file(env.owned_list(), "{\"after\":true}");

    auto restored = restore_registration(state);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "安装登记恢复未完成 快捷方式已被替换，原快捷方式保存在恢复资料中 " + path_to_utf8(env.start_menu_link()));
    // The shortcut failure does not end the rollback: the registry value is back and the new list
    // is deleted, although the call as a whole returns an error.
    EXPECT_EQ(read_file(env.start_menu_link()), "the user's link");
    EXPECT_EQ(query_text(kSetupKey, "InstallLocation"), path_to_utf8(env.root / "Old"));
    EXPECT_FALSE(fs::exists(env.owned_list()));
}

TEST(RestoreRegistration, CollectsEveryFailureInOrder) {
    UserEnvironment env;
    write_file(env.owned_list(), "list");
    auto state = read_state(env.install);
    TempDir transaction;
    ASSERT_TRUE(write_registration_snapshot(state, transaction.path()).ok());
    // The owned-files list cannot be written back (a directory stands at its name), and the
    // registry store cannot be changed.
    fs::remove(env.owned_list());
    fs::create_directory(env.owned_list());
    // The key is made before the fault is armed; otherwise this write would use up the fault meant
    // for the rollback.
    set_text(create_key(kSetupKey), "DisplayName", "x");
    platform::arm_fault(platform::FaultPoint::RegistryWrite, 1);
    auto restored = restore_registration(state);
    platform::clear_faults();
    ASSERT_FALSE(restored.ok());
    // The list is written back as a new file where a directory stands: EISDIR here; on Windows
    // the creation meets the taken name.
#ifdef _WIN32
    const int directory_in_the_way = kCreatedOverAName;
#else
    const int directory_in_the_way = EISDIR;
#endif
    // Both failures appear after one prefix, joined by a full-width semicolon, with the list first
    // and the registry second. A failed list does not keep the registry step from being tried.
    EXPECT_EQ(restored.error(), "安装登记恢复未完成 " + platform::os_error_from_code(directory_in_the_way).text() + "；" +
                                    platform::os_error_from_code(5).text());
}

}  // namespace
}  // namespace vorpa::deploy
