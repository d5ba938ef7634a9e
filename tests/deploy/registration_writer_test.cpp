/*
 * Checks how write_registration records an install for the current user and how
 * remove_registration takes it off again. The Registration helper ties the steps together: read()
 * takes the state and saves its snapshot, write() then changes the system from that state, and a
 * repair or removal starts with a new read(). A full write leaves an owned-files list, a
 * maintenance copy, two shortcuts and a set of registry values. Failure tests arm a fault by call
 * number, so an extra rename, flush or directory creation in the writer shifts which step they
 * hit. Parsing, merging and spelling the owned-files list are tested on plain text.
 */
#include "deploy/registration_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <memory>

#include "core/path_text.h"
#include "core/sha256.h"
#include "deploy/registration_fixture.h"
#include "support/wine_skips.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "platform/file_attributes.h"

namespace vorpa::deploy {
namespace {

using platform::RegistryValue;
using namespace test_support;

// The running test program plays the installer, so its own bytes are what the maintenance copy and
// the digest are compared with.
fs::path installer_path() { return *platform::current_executable_path(); }

// One user's installation together with the state taken from it. write() works on the stored
// state, so calling it without a read() first would use an empty snapshot, and calling it after
// other changes would use an outdated one.
struct Registration {
    UserEnvironment env;
    // Held by pointer so that each read() gets a new directory. The snapshot file must be created
    // new, and a second save into the same directory would find its name taken.
    std::unique_ptr<TempDir> transaction;
    RegistrationSnapshot state;

    // Reads the state and saves the snapshot into a fresh transaction directory.
    void read(bool allow_replace = true) {
        // A failed ASSERT leaves this method but not the calling test, which then goes on with the
        // state it has.
        auto read = read_registration_state(env.install, allow_replace);
        ASSERT_TRUE(read.ok()) << read.error();
        state = std::move(*read);
        transaction = std::make_unique<TempDir>();
        auto saved = write_registration_snapshot(state, transaction->path());
        ASSERT_TRUE(saved.ok()) << saved.error();
    }
    // By default the test program is passed as the uninstall program. Passing nullopt covers an
    // install without one.
    Status write(const Manifest& manifest, std::optional<fs::path> uninstall_program = installer_path()) {
        return write_registration(state, manifest, uninstall_program);
    }
};

const Manifest kRelease = manifest_of("1.2.3", {"vorpa.exe", "resources/app.asar", "resources/update/update.exe"});

// Returns the names in the order the system lists them and checks on the way that each value is
// plain text. A missing or unreadable key gives an empty list, which then fails the caller's
// comparison.
std::vector<std::string> value_names(const std::string& key_path) {
    std::vector<std::string> names;
    auto key = platform::open_registry_key(platform::RegistryHive::CurrentUser, key_path);
    if (!key) return names;
    auto values = key->values();
    if (!values) return names;
    for (const auto& [name, value] : *values) {
        EXPECT_EQ(value.type, platform::kRegSz) << name;
        names.push_back(name);
    }
    return names;
}

// Staging happens in directories whose names start with "job-" inside the data directory. An empty
// result after a write shows that the staging was cleaned up, on success as well as on failure.
std::vector<std::string> job_dirs(const fs::path& data_dir) {
    std::vector<std::string> jobs;
    for (const auto& entry : fs::directory_iterator(data_dir))
        if (path_to_utf8(entry.path().filename()).starts_with("job-")) jobs.push_back(path_to_utf8(entry.path().filename()));
    return jobs;
}

TEST(WriteRegistration, AFirstInstallRecordsEveryPart) {
    Registration r;
    r.read();
    ASSERT_TRUE(r.write(kRelease).ok());
    const auto& env = r.env;
    // The list is compact JSON with the fields in a fixed order, and the paths keep the manifest's
    // order.
    EXPECT_EQ(read_file(env.owned_list()),
              "{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1.2.3\",\"paths\":[\"vorpa.exe\","
              "\"resources/app.asar\",\"resources/update/update.exe\"]}");
    const std::string installer_bytes = read_file(installer_path());
    EXPECT_EQ(read_file(env.maintenance_copy()), installer_bytes);
    // A plain writable file (Windows adds the archive bit to a new file; the stand-in says normal).
    EXPECT_EQ(*platform::file_attributes(env.maintenance_copy(), false) &
                  (platform::kFileAttributeReadOnly | platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint),
              0u);
    // The helper gives no answer where the execute permission cannot be asked for, and the check
    // is then left out.
    if (auto runnable = test::owner_may_execute(env.maintenance_copy())) {
        EXPECT_TRUE(*runnable) << "the copy stays runnable";
    }
    EXPECT_TRUE(job_dirs(env.data_dir).empty());
    EXPECT_EQ(link_file(env.start_menu_link()), link_bytes_to(env.install));
    EXPECT_EQ(link_file(env.desktop_link()), link_bytes_to(env.install));

    // Kept in the order of writing for the last check of the test. The names are first compared
    // sorted, so a wrong set is still found where the listing order cannot be relied on.
    const std::vector<std::string> written = {"DisplayName", "DisplayVersion", "InstallLocation", "DisplayIcon", "UninstallString",
                                              "Publisher", "UninstallEntrySha256", "StartMenuShortcut", "DesktopShortcut"};
    std::vector<std::string> names = value_names(kSetupKey), sorted = written;
    std::sort(names.begin(), names.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(query_text(kSetupKey, "DisplayName"), "柏舟AI");
    EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), "1.2.3");
    EXPECT_EQ(query_text(kSetupKey, "InstallLocation"), path_to_utf8(env.install));
    EXPECT_EQ(query_text(kSetupKey, "DisplayIcon"), path_to_utf8(env.install / "vorpa.exe"));
    EXPECT_EQ(query_text(kSetupKey, "UninstallString"), "\"" + path_to_utf8(env.maintenance_copy()) + "\" --uninstall");
    // Read as text here and as raw data below: seven letters of two bytes each plus a two-byte
    // terminator make 16 bytes.
    EXPECT_EQ(query_text(kSetupKey, "Publisher"), "baizhou");
    // The digest covers the installer's bytes, which are also those of the maintenance copy, so
    // the registered program can later be checked against it.
    EXPECT_EQ(query_text(kSetupKey, "UninstallEntrySha256"), sha256_hex(installer_bytes));
    EXPECT_EQ(query_text(kSetupKey, "StartMenuShortcut"), path_to_utf8(env.start_menu_link()));
    EXPECT_EQ(query_text(kSetupKey, "DesktopShortcut"), path_to_utf8(env.desktop_link()));
    // REG_SZ with its NUL counted.
    EXPECT_EQ(query(kSetupKey, "Publisher")->bytes, std::string("b\0a\0i\0z\0h\0o\0u\0\0\0", 16));
    // The values in the order they were written, which the system lists them in.
    VORPA_SKIP_UNDER_WINE("registry-value-order");
    EXPECT_EQ(value_names(kSetupKey), written);
}

TEST(WriteRegistration, ARepairMergesTheOwnedPathsAndConfirmsTheLinks) {
    Registration first;
    first.read();
    // The old list spells App.asar with a capital, and the repair's manifest has it in lower case.
    // The merge must see one file there, not two.
    ASSERT_TRUE(first.write(manifest_of("1.0.0", {"vorpa.exe", "resources/old.dll", "resources/App.asar"})).ok());
    const std::string start_menu = read_file(first.env.start_menu_link());

    Registration& r = first;
    // The state is read again because the first write changed the links, the list and the
    // registry, and the repair has to start from those.
    r.read();
    ASSERT_TRUE(r.state.start_menu && r.state.start_menu->bytes);
    ASSERT_TRUE(r.write(manifest_of("1.1.0", {"vorpa.exe", "resources/app.asar"}), std::nullopt).ok());
    // From vorpa.exe, old.dll and App.asar the merge drops the names that the manifest has in any
    // case, which leaves old.dll. The manifest's paths follow in their own order. Keeping old.dll
    // on the list lets a later uninstall still know it as owned.
    EXPECT_EQ(read_file(r.env.owned_list()),
              "{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1.1.0\",\"paths\":[\"resources/old.dll\","
              "\"vorpa.exe\",\"resources/app.asar\"]}");
    // Links that already point at the install directory are left as they are and recorded as
    // untouched, so a rollback has nothing to undo for them.
    EXPECT_EQ(r.state.start_menu->change.kind, ShortcutChangeKind::Untouched);
    EXPECT_EQ(r.state.desktop->change.kind, ShortcutChangeKind::Untouched);
    EXPECT_EQ(read_file(r.env.start_menu_link()), start_menu);
    EXPECT_EQ(query_text(kSetupKey, "DisplayVersion"), "1.1.0");
    // Without an uninstall program the digest is written empty, not left out.
    EXPECT_EQ(query_text(kSetupKey, "UninstallEntrySha256"), "");
}

TEST(WriteRegistration, TheMaintenanceCopyItselfIsNotCopied) {
    Registration r;
    // The link makes the running program and the maintenance copy one file. That a link still
    // stands there afterwards shows that nothing was renamed over it, since a rename would have
    // replaced the link itself.
    VORPA_ASSERT_SYMLINK(installer_path(), r.env.maintenance_copy());
    r.read();
    ASSERT_TRUE(r.write(kRelease).ok());
    EXPECT_TRUE(fs::is_symlink(r.env.maintenance_copy()));
    EXPECT_TRUE(job_dirs(r.env.data_dir).empty());
    // The command names the maintenance path and not the file behind the link.
    EXPECT_EQ(query_text(kSetupKey, "UninstallString"), "\"" + path_to_utf8(r.env.maintenance_copy()) + "\" --uninstall");
}

TEST(WriteRegistration, AReadOnlyMaintenanceCopyIsReplacedAfterOneRetry) {
    Registration r;
    write_file(r.env.maintenance_copy(), "old installer");
    // The read-only attribute makes the first replacing rename fail. The writer then clears it and
    // tries once more, and the new copy must not carry the attribute over.
    ASSERT_TRUE(platform::set_read_only_attribute(r.env.maintenance_copy(), true).ok());
    r.read();
    ASSERT_TRUE(r.write(kRelease).ok());
    EXPECT_EQ(read_file(r.env.maintenance_copy()), read_file(installer_path()));
    EXPECT_EQ(*platform::file_attributes(r.env.maintenance_copy(), false) & platform::kFileAttributeReadOnly, 0u);
    EXPECT_TRUE(job_dirs(r.env.data_dir).empty());
}

TEST(WriteRegistration, AFailedReplacementKeepsTheOldCopyAndLogsTheAttributes) {
    // The retry's rename fails too: the old copy gets its read-only attribute back.
    Registration r;
    write_file(r.env.maintenance_copy(), "old installer");
    ASSERT_TRUE(platform::set_read_only_attribute(r.env.maintenance_copy(), true).ok());
    r.read();
    // The first rename fails by itself on the read-only target, so call number 2 is the retry.
    platform::arm_fault(platform::FaultPoint::Rename, 2);
    auto failed = r.write(kRelease);
    platform::clear_faults();
    ASSERT_FALSE(failed.ok());
    // The same text is returned to the caller and forms part of the log line checked below.
    const std::string message = "无法保存维护程序 " + platform::os_error_from_code(5).text();
    EXPECT_EQ(failed.error(), message);
    EXPECT_EQ(read_file(r.env.maintenance_copy()), "old installer");
    EXPECT_EQ(*platform::file_attributes(r.env.maintenance_copy(), false), platform::kFileAttributeReadOnly);
    EXPECT_TRUE(job_dirs(r.env.data_dir).empty());
    EXPECT_FALSE(fs::exists(r.env.owned_list())) << "the registration stops at the maintenance copy";
    // One log line: the line breaks of the attribute texts are written escaped.
    EXPECT_NE(read_file(r.env.data_dir / "install.log")
                  .find("] 替换维护程序失败 " + message +
                        "，暂存文件属性 Ok(\\n    0x80,\\n)，目标文件属性 Ok(\\n    0x1,\\n)\n"),
              std::string::npos);

    // Another failure of the first rename is not retried.
    Registration s;
    write_file(s.env.maintenance_copy(), "old installer");
    s.read();
    // The target is writable this time and the failure is injected, so clearing an attribute could
    // not help.
    platform::arm_fault(platform::FaultPoint::Rename, 1);
    auto other = s.write(kRelease);
    // The count is read before the faults are cleared. One call shows that there was no second
    // attempt.
    EXPECT_EQ(platform::fault_point_calls(platform::FaultPoint::Rename), 1);
    platform::clear_faults();
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), message);
    EXPECT_EQ(read_file(s.env.maintenance_copy()), "old installer");

    // A copy that cannot be staged.
    Registration t;
    t.read();
    // Here the failure comes before any rename, while the copy is still being staged, and it has a
    // message of its own.
    platform::arm_fault(platform::FaultPoint::Copy, 1);
    auto unstaged = t.write(kRelease);
    platform::clear_faults();
    ASSERT_FALSE(unstaged.ok());
    EXPECT_EQ(unstaged.error(), "无法暂存维护程序 " + platform::os_error_from_code(5).text());
    EXPECT_FALSE(fs::exists(t.env.maintenance_copy()));
    // The target did not exist, so the log holds an error in place of its attributes. Code 2 means
    // a missing file on both Windows and POSIX systems, so one text fits both.
    EXPECT_NE(read_file(t.env.data_dir / "install.log").find("目标文件属性 Err(\\n    Os {\\n        code: 2,\\n        kind: NotFound,"),
              std::string::npos);
}

TEST(WriteRegistration, ADesktopLinkThatFailsBeforeAnyChangeIsSkipped) {
    Registration r;
    r.read();
    // Directories made: the job directory, the start-menu work and publication directories,
    // then the desktop work directory.
    platform::arm_fault(platform::FaultPoint::CreateDirectory, 4);
    auto written = r.write(kRelease);
    platform::clear_faults();
    // The desktop link is optional as long as nothing was changed for it: the failure goes to the
    // log and the install still succeeds.
    ASSERT_TRUE(written.ok()) << written.error();
    EXPECT_FALSE(fs::exists(r.env.desktop_link()));
    EXPECT_TRUE(fs::exists(r.env.start_menu_link()));
    // The value is left out altogether, not written empty, so the registration does not claim a
    // link that was not made.
    EXPECT_FALSE(query(kSetupKey, "DesktopShortcut"));
    EXPECT_NE(read_file(r.env.data_dir / "install.log").find("] 创建安装任务目录失败 "), std::string::npos);
    EXPECT_TRUE(tree_of(r.env.desktop).empty());
}

TEST(WriteRegistration, TakingOverAnAbandonedRegistration) {
    Registration r;
    // The directory exists but holds no product files, and that is what makes its registration one
    // that can be taken over.
    const fs::path old = r.env.root / "Old";
    fs::create_directories(old);
    auto key = create_key(kSetupKey);
    set_text(key, "InstallLocation", path_to_utf8(old));
    set_text(key, "StartMenuShortcut", path_to_utf8(r.env.start_menu_link()));
    // The old desktop link has the "(Vorpa)" name. The takeover must redirect that link in place;
    // making one under the default name would leave the user with two.
    set_text(key, "DesktopShortcut", path_to_utf8(r.env.desktop / u8"柏舟AI (Vorpa).lnk"));
    write_link(r.env.start_menu_link(), old);
    write_link(r.env.desktop / u8"柏舟AI (Vorpa).lnk", old);
    // Two legacy keys, one for this directory and one for the old one. The write may delete the
    // first, while the second is not this installation's to remove.
    auto same = create_key(std::string(kUninstallRoot) + "\\com.baizhou.vorpa");
    set_text(same, "InstallLocation", path_to_utf8(r.env.install));
    auto other = create_key(std::string(kUninstallRoot) + "\\柏舟AI");
    set_text(other, "InstallLocation", path_to_utf8(old));
    r.read();
    ASSERT_TRUE(r.state.replaces_other_registration);
    ASSERT_TRUE(r.write(kRelease).ok());
    EXPECT_EQ(link_file(r.env.start_menu_link()), link_bytes_to(r.env.install));
    EXPECT_EQ(link_file(r.env.desktop / u8"柏舟AI (Vorpa).lnk"), link_bytes_to(r.env.install));
    EXPECT_FALSE(fs::exists(r.env.desktop_link()));
    EXPECT_EQ(query_text(kSetupKey, "InstallLocation"), path_to_utf8(r.env.install));
    EXPECT_EQ(query_text(kSetupKey, "DesktopShortcut"), path_to_utf8(r.env.desktop / u8"柏舟AI (Vorpa).lnk"));
    EXPECT_FALSE(key_exists(std::string(kUninstallRoot) + "\\com.baizhou.vorpa")) << "the same directory's legacy key goes";
    EXPECT_TRUE(key_exists(std::string(kUninstallRoot) + "\\柏舟AI")) << "another directory's legacy key stays";
}

TEST(WriteRegistration, ACorruptOwnedListStopsBeforeAnyChange) {
    Registration r;
    // notes.txt is not a path the product may own. A list that names it could make a later
    // uninstall delete a user's file, so the writer stops.
    write_file(r.env.owned_list(), "{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[\"notes.txt\"]}");
    // Reading succeeds because it keeps the list as raw bytes. The content is first checked in
    // write(), before the maintenance copy, the links or the registry are touched.
    r.read();
    const std::string hive = r.env.registry_contents();
    auto refused = r.write(kRelease);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "安装登记包含非程序文件");
    EXPECT_EQ(r.env.registry_contents(), hive);
    EXPECT_FALSE(fs::exists(r.env.maintenance_copy()));
    EXPECT_TRUE(tree_of(r.env.programs).empty());
}

TEST(WriteRegistration, TheOwnedListIsFlushedWhenWrittenAndRestored) {
    // The list is the first file the registration flushes; a list left empty by a power loss
    // would stop every later repair and uninstall.
    Registration r;
    write_file(r.env.owned_list(), "{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[]}");
    // Has to come before the fault is armed: saving the snapshot flushes a file as well and would
    // use up the first flush.
    r.read();
    platform::arm_fault(platform::FaultPoint::Flush, 1);
    auto written = r.write(kRelease);
    platform::clear_faults();
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), "保存安装文件登记失败 " + platform::os_error_from_code(5).text());

    // The rollback writes the old list back through the same kind of flush, so the first one is
    // again the list's. Its error has just the rollback prefix and the system's text.
    platform::arm_fault(platform::FaultPoint::Flush, 1);
    auto restored = restore_registration(r.state);
    platform::clear_faults();
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "安装登记恢复未完成 " + platform::os_error_from_code(5).text());
    // A failed rollback leaves the snapshot usable, and a second try brings back the old bytes.
    ASSERT_TRUE(restore_registration(r.state).ok());
    EXPECT_EQ(read_file(r.env.owned_list()), "{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[]}");
}

// Accepted are an object with its keys in any order, with unknown keys even repeated, and a
// three-item array of product, version and paths. A missing or repeated known field, a wrong type,
// trailing text, a byte order mark and empty input all count as damaged. A foreign product id, a
// path outside the program's own names and a path with ".." have their own messages. Names are
// matched by exact case, so Vorpa.exe is refused.
TEST(ReadInstallOwnership, AcceptsTheFileFormsAndRefusesTheRest) {
    struct Case {
        std::string bytes;
        std::string message;  // empty: accepted
    } cases[] = {
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[\"vorpa.exe\",\"resources/a\"]}", ""},
        {" {\"paths\":[\"full_hashes.json\",\"patch_manifest.json\"],\"extra\":{\"x\":[1,2]},\"extra\":null,"
         "\"version\":\"\",\"product_id\":\"com.baizhou.vorpa\"}\n\t",
         ""},
        {"[\"com.baizhou.vorpa\",\"1\",[\"vorpa.exe\"]]", ""},
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\"}", "安装文件登记已损坏"},
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[]} x", "安装文件登记已损坏"},
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[],\"paths\":[]}", "安装文件登记已损坏"},
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":1,\"paths\":[]}", "安装文件登记已损坏"},
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[1]}", "安装文件登记已损坏"},
        {"\xef\xbb\xbf{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[]}", "安装文件登记已损坏"},
        {"[\"com.baizhou.vorpa\",\"1\"]", "安装文件登记已损坏"},
        {"", "安装文件登记已损坏"},
        {"{\"product_id\":\"com.other\",\"version\":\"1\",\"paths\":[]}", "安装登记的产品标识不符"},
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[\"Vorpa.exe\"]}", "安装登记包含非程序文件"},
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[\"Resources/a\"]}", "安装登记包含非程序文件"},
        {"{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[\"resources/../x\"]}",
         "不安全的更新路径: resources/../x"},
    };
    for (const auto& c : cases) {
        auto paths = read_install_ownership(c.bytes);
        if (c.message.empty()) {
            EXPECT_TRUE(paths.ok()) << c.bytes << ": " << (paths.ok() ? "" : paths.error());
        } else {
            ASSERT_FALSE(paths.ok()) << c.bytes;
            EXPECT_EQ(paths.error(), c.message) << c.bytes;
        }
    }
    // The paths come back in file order, neither sorted nor grouped, even when they stand before
    // the other fields.
    auto ordered = read_install_ownership(
        "{\"paths\":[\"resources/b\",\"vorpa.exe\",\"resources/a\"],\"product_id\":\"com.baizhou.vorpa\",\"version\":\"2\"}");
    ASSERT_TRUE(ordered.ok());
    EXPECT_EQ(*ordered, (std::vector<std::string>{"resources/b", "vorpa.exe", "resources/a"}));
    // Nesting up to 128 levels is read; deeper is refused.
    auto nested = [](int depth) {
        // The outer object is the first level, so depth - 1 brackets make up the rest: 128 means
        // the object and 127 arrays. They sit under an unknown key, which shows that the limit
        // also covers values the reader otherwise ignores.
        return "{\"x\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') +
               ",\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1\",\"paths\":[]}";
    };
    EXPECT_TRUE(read_install_ownership(nested(128)).ok());
    EXPECT_FALSE(read_install_ownership(nested(129)).ok());
}

TEST(OwnedFilesList, MergeAndEscapes) {
    // B.dat and vorpa.exe are dropped from the old list because the manifest has them, the first
    // in other letter case. a.dll stays in front, and the manifest's three paths follow with the
    // manifest's spelling.
    auto merged = merge_owned_paths({"resources/a.dll", "resources/B.dat", "vorpa.exe"},
                                    manifest_of("2.0.0", {"resources/b.dat", "vorpa.exe", "resources/c"}));
    EXPECT_EQ(merged, (std::vector<std::string>{"resources/a.dll", "resources/b.dat", "vorpa.exe", "resources/c"}));
    // Quote, backslash, line break and control character are escaped, while Chinese text is
    // written as plain UTF-8.
    EXPECT_EQ(install_ownership_json({"com.baizhou.vorpa", "1.0.0-rc\"1", {"resources/柏舟\\\n\x01.txt"}}),
              "{\"product_id\":\"com.baizhou.vorpa\",\"version\":\"1.0.0-rc\\\"1\",\"paths\":[\"resources/柏舟\\\\\\n\\u0001.txt\"]}");
}

TEST(RemoveRegistration, UnregistersAndLeavesWhatIsNotOurs) {
    Registration r;
    // The write deletes this key because it names the same directory, so the key has to be made
    // anew below to be present at the removal.
    auto legacy = create_key(std::string(kUninstallRoot) + "\\com.baizhou.vorpa");
    set_text(legacy, "InstallLocation", path_to_utf8(r.env.install));
    r.read();
    ASSERT_TRUE(r.write(kRelease).ok());
    // The user pointed the desktop link elsewhere.
    write_link(r.env.desktop_link(), r.env.root.path());
    // An earlier release registers the same directory again.
    set_text(create_key(std::string(kUninstallRoot) + "\\com.baizhou.vorpa"), "InstallLocation", path_to_utf8(r.env.install));

    Registration& u = r;
    // The registration now belongs to this directory, so it can be read without permission to
    // replace another one. The new read also sees the redirected desktop link and the legacy key.
    u.read(false);
    // Passing false deletes the owned-files list along with the registration; passing true, as in
    // the next test, keeps it.
    ASSERT_TRUE(remove_registration(u.state, false).ok());
    EXPECT_FALSE(fs::exists(u.env.owned_list()));
    EXPECT_FALSE(fs::exists(u.env.start_menu_link()));
    // A link that points elsewhere is the user's and stays. The legacy key and the maintenance
    // copy are left behind as well.
    EXPECT_EQ(link_file(u.env.desktop_link()), link_bytes_to(u.env.root.path()));
    EXPECT_FALSE(key_exists(kSetupKey));
    EXPECT_TRUE(key_exists(std::string(kUninstallRoot) + "\\com.baizhou.vorpa"));
    EXPECT_TRUE(fs::exists(u.env.maintenance_copy()));

    // A second removal finds no key.
    auto again = remove_registration(u.state, true);
    // A missing key is an error here, whereas restore_registration accepts a key that is already
    // gone.
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "注销应用失败 " + platform::os_error_from_code(ENOENT).text());
}

// With true, the links and the setup key go but the list stays byte for byte, so the files it
// names can still be identified afterwards.
TEST(RemoveRegistration, TheResidualCleanUpLeavesTheOwnedList) {
    Registration r;
    r.read();
    ASSERT_TRUE(r.write(kRelease).ok());
    const std::string list = read_file(r.env.owned_list());
    Registration& u = r;
    u.read(false);
    ASSERT_TRUE(remove_registration(u.state, true).ok());
    EXPECT_EQ(read_file(u.env.owned_list()), list);
    EXPECT_FALSE(fs::exists(u.env.start_menu_link()));
    EXPECT_FALSE(key_exists(kSetupKey));
}

}  // namespace
}  // namespace vorpa::deploy
