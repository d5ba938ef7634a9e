/*
 * Tests how the application's shortcut is found, created, removed and restored in a folder that
 * may also hold other people's links. The calls follow one path: find_app_shortcuts picks a slot
 * and records the bytes it saw, create_shortcut or remove_shortcut_if_unchanged acts on that
 * record and notes in its change what was done, and restore_shortcut undoes exactly that. Because
 * the record is taken before the action, several tests alter the file in between and expect the
 * user's version to survive. The registered path and the previous install directory decide whether
 * an existing link counts as ours.
 */
#include "deploy/shortcuts.h"

#include <gtest/gtest.h>

#include "core/path_text.h"
#include "deploy/registration_fixture.h"
#include "platform/fault_injection.h"
#include "platform/file.h"
#include "support/temp_dir.h"

namespace vorpa::deploy {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;
using test_support::link_bytes_to;
using test_support::link_file;
using test_support::link_of;
using test_support::tree_of;
using test_support::write_link;

// A scratch layout with the two names a shortcut may take, first being preferred over second. root
// must stay the first member: the other paths are built from it in declaration order, and it is
// destroyed last. Only the directories are created, so both slots start empty.
struct Folders {
    TempDir root;
    fs::path folder = root / "Programs";
    fs::path install = root / "Apps" / "Vorpa";
    fs::path previous = root / "Old" / "Vorpa";
    fs::path elsewhere = root / "Other";
    fs::path first = folder / u8"柏舟AI.lnk";
    fs::path second = folder / u8"柏舟AI (Vorpa).lnk";
    Folders() {
        for (const auto& dir : {folder, install, previous, elsewhere}) fs::create_directories(dir);
    }
};

// Flattens the result for the tests: an empty return means that no slot is available. A failed
// scan also returns empty but marks the test as failed, so the two cannot be confused.
std::optional<ShortcutRecord> find(const Folders& f, std::optional<fs::path> registered = std::nullopt,
                                   std::optional<fs::path> previous = std::nullopt) {
    auto found = find_app_shortcuts(f.folder, f.install, registered, previous);
    EXPECT_TRUE(found.ok()) << (found.ok() ? "" : found.error());
    return found.ok() ? *found : std::nullopt;
}

// The file's identity on its volume (a file written anew under the same name gets another).
std::pair<std::uint64_t, std::uint64_t> identity_of(const fs::path& path) {
    auto file = platform::File::open(path, {.access = platform::kAccessRead, .share = platform::kShareAll});
    EXPECT_TRUE(file.ok()) << path;
    if (!file) return {};
    auto info = file->info();
    EXPECT_TRUE(info.ok()) << path;
    return info ? std::pair{info->volume_id, info->file_id} : std::pair<std::uint64_t, std::uint64_t>{};
}

// With no registration and an empty folder the first name wins. The record has no bytes, which
// later tells a restore that there was nothing to put back.
TEST(Shortcuts, FirstInstallCreatesTheLinkInTheFirstSlot) {
    Folders f;
    auto slot = find(f);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->path, f.first);
    EXPECT_FALSE(slot->bytes);
    EXPECT_FALSE(slot->targets_previous_dir);
    ASSERT_TRUE(create_shortcut(*slot, f.install).ok());
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.install));
    EXPECT_EQ(slot->change.kind, ShortcutChangeKind::Published);
    // The record keeps the exact bytes it published. A later restore needs them to tell its own
    // link from one that somebody else put there.
    EXPECT_EQ(slot->change.published, read_file(f.first));
    EXPECT_EQ(link_of(slot->change.published), link_bytes_to(f.install));
    // No work directory stays beside the link.
    EXPECT_EQ(tree_of(f.folder).size(), 1u);
}

// A link to another directory does not block the installation, it only pushes the slot on to the
// second name.
TEST(Shortcuts, ForeignLinksAreNeverTouched) {
    Folders f;
    write_link(f.first, f.elsewhere);
    auto slot = find(f);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->path, f.second);
    ASSERT_TRUE(create_shortcut(*slot, f.install).ok());
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.elsewhere));
    EXPECT_EQ(link_file(f.second), link_bytes_to(f.install));

    // Both names taken by somebody else: no slot at all.
    Folders g;
    write_link(g.first, g.elsewhere);
    write_file(g.second, "not a link at all");
    EXPECT_FALSE(find(g));
    // A directory or a symbolic link at a name is skipped as well.
    Folders h;
    fs::create_directory(h.first);
    // Where the symbolic link can be made, both names are blocked. Otherwise the second name is
    // still free and must be offered, as only the directory at the first name is in the way.
    if (test::make_symlink_for_case(h.elsewhere, h.second)) {
        EXPECT_FALSE(find(h));
    } else {
        EXPECT_EQ(find(h)->path, h.second);
    }
}

// Pointing at this installation is not enough for a link to be ours, the registration must name it
// too. Without one the scan does not even fall back to the free second name, as that would give
// the user two links to the same program.
TEST(Shortcuts, AnUnregisteredLinkToThisInstallationIsLeftAlone) {
    Folders f;
    write_link(f.first, f.install);
    EXPECT_FALSE(find(f));
    // A registration that names the other (missing) slot gets that one; the unregistered link stays.
    auto registered = find(f, f.second);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->path, f.second);
    EXPECT_FALSE(registered->bytes);
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.install));
}

TEST(Shortcuts, ARepairConfirmsTheRegisteredLinkWithoutWriting) {
    Folders f;
    write_link(f.first, f.install);
    // Comparing bytes could not reveal a rewrite with identical content, so the file's identity is
    // compared as well.
    const auto before = identity_of(f.first);
    auto slot = find(f, f.first);
    ASSERT_TRUE(slot);
    EXPECT_EQ(link_of(slot->bytes), link_bytes_to(f.install));
    ASSERT_TRUE(create_shortcut(*slot, f.install).ok());
    EXPECT_EQ(slot->change.kind, ShortcutChangeKind::Untouched);
    EXPECT_EQ(identity_of(f.first), before);
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.install));
}

// A registered second name is kept although the first is free, so an upgrade does not move the
// user's link.
TEST(Shortcuts, TheLegacyNameIsTakenOverWhenRegistered) {
    Folders f;
    // Earlier releases used the second name; the registration names it.
    write_link(f.second, f.install);
    auto slot = find(f, f.second);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->path, f.second);
    EXPECT_EQ(link_of(slot->bytes), link_bytes_to(f.install));
    ASSERT_TRUE(create_shortcut(*slot, f.install).ok());
    EXPECT_FALSE(fs::exists(f.first)) << "no second link is made";
    // Removal works on the same record that create_shortcut has just confirmed, and it deletes the
    // file because the link is still as recorded.
    ASSERT_TRUE(remove_shortcut_if_unchanged(*slot).ok());
    EXPECT_FALSE(fs::exists(f.second));
    EXPECT_EQ(slot->change.kind, ShortcutChangeKind::Removed);
}

TEST(Shortcuts, AReplacedRegistrationsLinkIsReplacedAndRestored) {
    Folders f;
    write_link(f.first, f.previous);
    // Passing the previous directory is what makes a link to it replaceable. The flag
    // targets_previous_dir records that the bytes belong to the older installation.
    auto slot = find(f, f.first, f.previous);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(slot->targets_previous_dir);
    EXPECT_EQ(link_of(slot->bytes), link_bytes_to(f.previous));
    ASSERT_TRUE(create_shortcut(*slot, f.install).ok());
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.install));
    EXPECT_EQ(slot->change.kind, ShortcutChangeKind::Published);

    ASSERT_TRUE(restore_shortcut(slot).ok());
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.previous));
    // One entry means that neither a backup nor a work directory is left beside the restored link.
    EXPECT_EQ(tree_of(f.folder).size(), 1u);

    // Without the previous directory the same file is somebody else's.
    Folders g;
    write_link(g.first, g.previous);
    auto other = find(g, g.first);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->path, g.second);
}

TEST(Shortcuts, ALinkTheUserChangedIsNeitherDeletedNorOverwritten) {
    Folders f;
    write_link(f.first, f.install);
    auto slot = find(f, f.first);
    ASSERT_TRUE(slot);
    // The edited file still begins with a link to this installation. Its target alone would pass,
    // so the refusal shows that the whole content counts.
    write_file(f.first, link_bytes_to(f.install) + "# edited\n");
    auto confirmed = create_shortcut(*slot, f.install);
    ASSERT_FALSE(confirmed.ok());
    EXPECT_EQ(confirmed.error(), "快捷方式已变化 " + path_to_utf8(f.first));
    // Leaving a changed link in place is reported as success, not as an error. Whether anything
    // was deleted can only be read from change.kind, which stays Untouched.
    ASSERT_TRUE(remove_shortcut_if_unchanged(*slot).ok());
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.install) + "# edited\n");
    EXPECT_EQ(slot->change.kind, ShortcutChangeKind::Untouched);

    // The link of a replaced registration that changed after the scan stays too.
    Folders g;
    write_link(g.first, g.previous);
    auto old = find(g, g.first, g.previous);
    ASSERT_TRUE(old);
    // Changed between the scan and the creation: the record still describes a link to the previous
    // directory, but the file now leads elsewhere and must not be replaced.
    write_link(g.first, g.elsewhere);
    auto replaced = create_shortcut(*old, g.install);
    ASSERT_FALSE(replaced.ok());
    EXPECT_EQ(replaced.error(), "快捷方式已变化 " + path_to_utf8(g.first));
    EXPECT_EQ(link_file(g.first), link_bytes_to(g.elsewhere));
    EXPECT_EQ(old->change.kind, ShortcutChangeKind::Untouched);
    EXPECT_EQ(tree_of(g.folder).size(), 1u);
}

// The registration decides the slot even when its file is gone, so the link returns under the
// second name although the first is free too.
TEST(Shortcuts, TheRegisteredLinkDeletedByTheUserIsCreatedAgain) {
    Folders f;
    auto slot = find(f, f.second);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->path, f.second);
    EXPECT_FALSE(slot->bytes);
    ASSERT_TRUE(create_shortcut(*slot, f.install).ok());
    EXPECT_EQ(link_file(f.second), link_bytes_to(f.install));
}

TEST(Shortcuts, TargetCaseAndRegisteredNameCase) {
    Folders f;
    // The program's name is matched without regard to letter case but as a whole, so
    // "vorpa.exe.bak" does not pass for merely starting with the right name.
    write_link(f.first, f.install, "VORPA.EXE");
    EXPECT_TRUE(read_shortcut_target(f.first, f.install));
    write_link(f.first, f.install, "vorpa.exe.bak");
    EXPECT_FALSE(read_shortcut_target(f.first, f.install));
    write_file(f.first, "garbage");
    EXPECT_FALSE(read_shortcut_target(f.first, f.install));
    EXPECT_FALSE(read_shortcut_target(f.folder / "missing.lnk", f.install));

    // A registered name that differs only in letter case does not count as registered.
    Folders g;
    write_link(g.folder / u8"柏舟ai.lnk", g.install);
#ifdef _WIN32
    // Both spellings name one file here: a link to this installation that the registration
    // does not name, which is left alone.
    EXPECT_FALSE(find(g, g.folder / u8"柏舟ai.lnk"));
    // Clears the folder, since here the file would also occupy the first slot in the checks below.
    fs::remove(g.folder / u8"柏舟ai.lnk");
#else
    // With case-sensitive names the lower-case file is a different one. It neither takes the first
    // slot nor lends it its bytes, so the slot is offered as empty.
    ASSERT_TRUE(find(g, g.folder / u8"柏舟ai.lnk"));
    EXPECT_FALSE(find(g, g.folder / u8"柏舟ai.lnk")->bytes);
    EXPECT_EQ(find(g, g.folder / u8"柏舟ai.lnk")->path, g.first);
#endif
    // Nor does a registered path in another folder.
    write_link(g.elsewhere / u8"柏舟AI.lnk", g.install);
    ASSERT_TRUE(find(g, g.elsewhere / u8"柏舟AI.lnk"));
    EXPECT_EQ(find(g, g.elsewhere / u8"柏舟AI.lnk")->path, g.first);
}

TEST(Shortcuts, RestoreUndoesEachKindOfChange) {
    // A link published into an empty slot is removed again.
    Folders f;
    auto slot = find(f);
    ASSERT_TRUE(create_shortcut(*slot, f.install).ok());
    ASSERT_TRUE(restore_shortcut(slot).ok());
    EXPECT_FALSE(fs::exists(f.first));
    // A removed link comes back.
    write_link(f.first, f.install);
    auto owned = find(f, f.first);
    ASSERT_TRUE(remove_shortcut_if_unchanged(*owned).ok());
    EXPECT_FALSE(fs::exists(f.first));
    ASSERT_TRUE(restore_shortcut(owned).ok());
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.install));
    // Untouched and absent records do nothing.
    EXPECT_TRUE(restore_shortcut(std::nullopt).ok());
    // This record comes from a fresh scan and no action was taken on it, so there is nothing to
    // undo even though it holds bytes.
    EXPECT_TRUE(restore_shortcut(find(f, f.first)).ok());
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.install));
}

TEST(Shortcuts, RestoreNeverReplacesAThirdFile) {
    Folders f;
    write_link(f.first, f.previous);
    auto slot = find(f, f.first, f.previous);
    ASSERT_TRUE(create_shortcut(*slot, f.install).ok());
    write_file(f.first, "the user's own link");
    // The file is now neither the link that was published nor the one recorded before. Restoring
    // would destroy the user's file, so it fails, and the message says where the old link is kept.
    auto restored = restore_shortcut(slot);
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error(), "快捷方式已被替换，原快捷方式保存在恢复资料中 " + path_to_utf8(f.first));
    EXPECT_EQ(read_file(f.first), "the user's own link");

    // The published link deleted meanwhile: the old one is simply put back.
    fs::remove(f.first);
    // The failed restore left the record usable: once the obstacle is gone, the same call
    // succeeds.
    ASSERT_TRUE(restore_shortcut(slot).ok());
    EXPECT_EQ(link_file(f.first), link_bytes_to(f.previous));

    // An empty slot before: whatever stands there now stays.
    Folders g;
    auto empty = find(g);
    ASSERT_TRUE(create_shortcut(*empty, g.install).ok());
    write_file(g.first, "replaced by the user");
    // There is no old link to lose here, so a foreign file in the slot is no error, unlike the
    // case above.
    ASSERT_TRUE(restore_shortcut(empty).ok());
    EXPECT_EQ(read_file(g.first), "replaced by the user");
}

TEST(Shortcuts, CreationFailuresLeaveNoWorkDirectory) {
    using platform::FaultPoint;
    for (FaultPoint point : {FaultPoint::CreateDirectory, FaultPoint::CreateFile, FaultPoint::Write, FaultPoint::Rename}) {
        Folders f;
        auto slot = find(f);
        // Armed only after the scan, so that the fault strikes inside create_shortcut and not in
        // find.
        platform::arm_fault(point, 1);
        auto created = create_shortcut(*slot, f.install);
        // Faults are cleared before the assertions, since a failed ASSERT returns at once and
        // would leave the fault armed for later tests.
        platform::clear_faults();
        ASSERT_FALSE(created.ok()) << static_cast<int>(point);
        EXPECT_EQ(slot->change.kind, ShortcutChangeKind::Untouched);
        EXPECT_TRUE(tree_of(f.folder).empty()) << static_cast<int>(point);
    }
    // Repeats one fault to look at the message, which must carry both the fixed opening and the
    // system's error code.
    Folders f;
    auto slot = find(f);
    platform::arm_fault(FaultPoint::CreateFile, 1);
    auto created = create_shortcut(*slot, f.install);
    platform::clear_faults();
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(created.error().starts_with("无法创建快捷方式 ")) << created.error();
    EXPECT_NE(created.error().find("(0x80070005)"), std::string::npos) << created.error();
}

}  // namespace
}  // namespace vorpa::deploy
