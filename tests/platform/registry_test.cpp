/*
 * Drives the registry service against its JSON files, with XDG_CONFIG_HOME pointed into a
 * temporary folder so that each test starts from no store at all. A change goes through a key
 * handle into the hive's file, and a later open or query has to find it there, whatever the letter
 * case of the names. Several tests skip the handles and read or write the file directly, to pin
 * its format and the refusal of malformed content. The last ones fork child processes that share
 * the folder, to check locking between writers and that a killed writer leaves a complete store.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/utf16.h"
#include "platform/fault_injection.h"
#include "support/temp_dir.h"

namespace vorpa::platform {
namespace {

using test::EnvGuard;
using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Member order matters here: config is initialised from dir, so dir has to be declared before it.
class RegistryTest : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard config{"XDG_CONFIG_HOME", (dir / "config").string()};
    // The folder below XDG_CONFIG_HOME where the service puts its files. Tests that plant a file
    // by hand must create it first.
    fs::path store_dir() const { return dir / "config" / "vorpa-setup" / "registry"; }
    fs::path store(const char* name = "current-user.json") const { return store_dir() / name; }
    // Clearing here also covers a test that stops at a failed ASSERT, so an armed fault cannot
    // leak into the next test.
    void TearDown() override { clear_faults(); }
};

// A hive without a file still has a root: the empty path opens it and shows no subkeys or values,
// while a named key is reported as not found.
TEST_F(RegistryTest, MissingStoreIsAnEmptyHive) {
    auto key = open_registry_key(RegistryHive::CurrentUser, kUninstall);
    ASSERT_FALSE(key.ok());
    EXPECT_TRUE(key.error().not_found());
    auto root = open_registry_key(RegistryHive::CurrentUser, "");
    ASSERT_TRUE(root.ok());
    EXPECT_TRUE(root->subkeys()->empty());
    EXPECT_TRUE(root->values()->empty());
    EXPECT_FALSE(fs::exists(store()));  // reading never creates anything
}

TEST_F(RegistryTest, KeysAndValuesRoundTripIgnoringCase) {
    // One call creates the whole chain of keys, since the store starts empty and no ancestor was
    // made before.
    auto created = create_registry_key(RegistryHive::CurrentUser, std::string(kUninstall) + "\\com.baizhou.vorpa.Setup");
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(created->set_value("InstallLocation", registry_text_value("/opt/柏舟AI")).ok());
    ASSERT_TRUE(created->set_value("Size", registry_dword_value(0x01020304)).ok());
    ASSERT_TRUE(created->set_value("Big", registry_qword_value(0x1122334455667788ull)).ok());
    // The explicit length 3 is needed because the data begins with a NUL, at which a plain C
    // string would end.
    ASSERT_TRUE(created->set_value("Raw", RegistryValue{kRegBinary, std::string("\x00\xff\x10", 3)}).ok());

    // A second handle, opened with other capitals, has to reach the same key.
    auto key = open_registry_key(RegistryHive::CurrentUser,
                                 "SOFTWARE\\microsoft\\Windows\\CurrentVersion\\UNINSTALL\\COM.BAIZHOU.VORPA.SETUP");
    ASSERT_TRUE(key.ok());
    // path() gives the spelling used at creation, not the one passed to open.
    EXPECT_EQ(key->path(), std::string(kUninstall) + "\\com.baizhou.vorpa.Setup");
    EXPECT_EQ(*key->query_text("installlocation"), "/opt/柏舟AI");
    // A DWORD is kept as little-endian bytes, so 0x01020304 reads back as 04 03 02 01.
    EXPECT_EQ(key->query_value("SIZE")->bytes, std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(*key->query_value("Big"), registry_qword_value(0x1122334455667788ull));
    EXPECT_EQ(key->query_value("Raw")->bytes, std::string("\x00\xff\x10", 3));
    EXPECT_EQ(key->query_text("Size").error().code, EINVAL);  // not text
    EXPECT_TRUE(key->query_value("Missing").error().not_found());

    auto values = key->values();
    ASSERT_TRUE(values.ok());
    // Values are listed in the order they were first set, which the fixed indexes 0, 1 and 3 rely
    // on.
    ASSERT_EQ(values->size(), 4u);
    EXPECT_EQ((*values)[0].first, "InstallLocation");
    EXPECT_EQ((*values)[3].first, "Raw");

    // Replacing a value keeps its place and its first spelling.
    ASSERT_TRUE(created->set_value("SIZE", registry_dword_value(7)).ok());
    // The change was made through the other handle, and this one, opened earlier, must still see
    // it.
    values = key->values();
    EXPECT_EQ((*values)[1].first, "Size");
    EXPECT_EQ((*values)[1].second, registry_dword_value(7));

    // The file holds the documented form.
    auto json = nlohmann::json::parse(test::read_file(store()));
    // The store is flat: the full key path, backslashes included, is one member name of the
    // top-level object.
    auto& entry = json[std::string(kUninstall) + "\\com.baizhou.vorpa.Setup"];
    // Text is written as a readable UTF-8 string, without its terminator.
    EXPECT_EQ(entry["InstallLocation"], (nlohmann::json{{"type", 1}, {"data", "/opt/柏舟AI"}}));
    EXPECT_EQ(entry["Size"], (nlohmann::json{{"type", 4}, {"data", 7}}));
    EXPECT_EQ(entry["Big"], (nlohmann::json{{"type", 11}, {"data", 0x1122334455667788ull}}));
    // Binary data becomes an array of byte numbers, so 00 ff 10 is stored as 0, 255, 16.
    EXPECT_EQ(entry["Raw"], (nlohmann::json{{"type", 3}, {"data", {0, 255, 16}}}));
}

// Text normally goes into the file as a string and a DWORD or QWORD as a number, but some bytes
// would be altered by that. These must use the byte array instead, so that a read returns exactly
// what was set.
TEST_F(RegistryTest, RawDataThatTheShortFormsCannotCarryReadsBackExactly) {
    auto key = create_registry_key(RegistryHive::CurrentUser, "K");
    ASSERT_TRUE(key.ok());
    // Three bytes do not divide into UTF-16 units, "no-nul" lacks the terminator, "inner-nul" has
    // one in the middle, and 00 d8 is the unpaired surrogate D800. The numbers have the wrong
    // length, 3 bytes for a DWORD and 0 for a QWORD, and type 99 has no short form. The last case
    // is ordinary empty text, for contrast.
    const std::vector<std::pair<std::string, RegistryValue>> cases = {
        {"odd", {kRegSz, std::string("a\0b", 3)}},
        {"no-nul", {kRegSz, std::string("a\0b\0", 4)}},
        {"inner-nul", {kRegExpandSz, std::string("a\0\0\0b\0\0\0", 8)}},
        {"lone-surrogate", {kRegSz, std::string("\x00\xd8\x00\x00", 4)}},
        {"short-dword", {kRegDword, std::string("\x01\x02\x03", 3)}},
        {"empty-qword", {kRegQword, std::string()}},
        {"type-99", {99, std::string("xyz")}},
        {"empty-text", registry_text_value("")},
    };
    // Everything is written before anything is read, so a rewrite that damages an earlier value
    // shows up too.
    for (const auto& [name, value] : cases) ASSERT_TRUE(key->set_value(name, value).ok()) << name;
    for (const auto& [name, value] : cases) EXPECT_EQ(*key->query_value(name), value) << name;
    auto json = nlohmann::json::parse(test::read_file(store()));
    EXPECT_TRUE(json["K"]["odd"]["data"].is_array());
    EXPECT_TRUE(json["K"]["short-dword"]["data"].is_array());
    // Empty text still fits the string form, so being empty is no reason to fall back to an array.
    EXPECT_EQ(json["K"]["empty-text"]["data"], "");
}

// Only the three text types give text, and other types give nullopt. Trailing NULs are dropped,
// and the NULs between the strings of a multi-string turn into line feeds, so a, NUL, b, NUL, NUL
// reads as "a\nb". Damaged UTF-16 is repaired rather than refused.
TEST_F(RegistryTest, TextReadingRule) {
    struct Case {
        RegistryValue value;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {registry_text_value("abc"), "abc"},
        {registry_text_value("abc", kRegExpandSz), "abc"},
        {{kRegMultiSz, utf8_to_utf16le(std::string("a\0b\0\0", 5))}, "a\nb"},
        {{kRegSz, utf8_to_utf16le(std::string("x\0\0\0", 4))}, "x"},
        {{kRegSz, std::string("\x00\xd8" "a\x00", 4)}, "\xef\xbf\xbd" "a"},  // unpaired surrogate replaced
        {{kRegSz, std::string("a\x00z", 3)}, "a"},                          // odd last byte dropped
        {registry_dword_value(1), std::nullopt},
        {{kRegBinary, "a\0"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(registry_value_text(c.value), c.text);
}

TEST_F(RegistryTest, EnumeratesDirectSubkeysAndDeletesOnlyLeafKeys) {
    auto root = RegistryKey::root(RegistryHive::CurrentUser);
    // A and A\B come into being as ancestors of C.
    ASSERT_TRUE(root.create("A\\B\\C").ok());
    ASSERT_TRUE(root.create("A\\b2").ok());
    ASSERT_TRUE(root.create("a\\B\\d").ok());  // the existing keys keep their spelling
    auto a = root.open("A", RegistryAccess::All);
    ASSERT_TRUE(a.ok());
    // Only direct children are listed, by their last path component: C lies one level deeper and
    // must not appear.
    EXPECT_EQ(*a->subkeys(), (std::vector<std::string>{"B", "b2"}));
    EXPECT_EQ(*a->open("b")->subkeys(), (std::vector<std::string>{"C", "d"}));
    // The path joins the stored spelling of each level, so the "a" used when creating d is not
    // kept.
    EXPECT_EQ(a->open("B\\d")->path(), "A\\B\\d");

    // B still holds C and d, so the delete is refused and the subtree stays. Callers have to
    // delete from the leaves upwards, as the next lines do.
    auto refused = a->delete_subkey("B");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, OsError::Kind::AccessDenied);
    ASSERT_TRUE(a->delete_subkey("b\\c").ok());
    ASSERT_TRUE(a->delete_subkey("B\\D").ok());
    ASSERT_TRUE(a->delete_subkey("B").ok());
    // A second delete of the same key reports not found instead of succeeding silently.
    EXPECT_TRUE(a->delete_subkey("B").error().not_found());
    EXPECT_EQ(*a->subkeys(), (std::vector<std::string>{"b2"}));
}

TEST_F(RegistryTest, ReadHandlesRefuseChangesAndDeletedKeysRefuseEverything) {
    auto root = RegistryKey::root(RegistryHive::CurrentUser);
    ASSERT_TRUE(root.create("P\\Q").ok());
    // Without an access argument the key is opened for reading only.
    auto read = open_registry_key(RegistryHive::CurrentUser, "P\\Q");
    ASSERT_TRUE(read.ok());
    // The value does not exist yet, but the answer for both set and delete is access denied: the
    // handle's rights decide, not the content.
    EXPECT_EQ(read->set_value("v", registry_dword_value(1)).error().kind, OsError::Kind::AccessDenied);
    EXPECT_EQ(read->delete_value("v").error().kind, OsError::Kind::AccessDenied);
    EXPECT_EQ(read->create("New").error().kind, OsError::Kind::AccessDenied);

    // This handle stays open while its key is deleted further down.
    auto all = open_registry_key(RegistryHive::CurrentUser, "P\\Q", RegistryAccess::All);
    ASSERT_TRUE(all->set_value("v", registry_dword_value(1)).ok());
    EXPECT_TRUE(all->delete_value("V").ok());
    EXPECT_TRUE(all->delete_value("v").error().not_found());

    // The delete goes through the parent, so the handle in "all" is not told and has to notice on
    // its next use.
    ASSERT_TRUE(root.open("P", RegistryAccess::All)->delete_subkey("Q").ok());
    auto stale = all->set_value("v", registry_dword_value(2));
    ASSERT_FALSE(stale.ok());
    // EIDRM tells a handle whose key was removed from a path that never matched, which gives not
    // found as in the last check.
    EXPECT_EQ(stale.error().code, EIDRM);
    EXPECT_FALSE(all->query_value("v").ok());
    EXPECT_FALSE(all->create("x").ok());
    EXPECT_TRUE(open_registry_key(RegistryHive::CurrentUser, "P\\Q").error().not_found());
}

// JSON text has to be valid UTF-8, so a stray byte in a name cannot be stored as it is. If it
// were, the next open would fail to parse the whole hive.
TEST_F(RegistryTest, NamesThatAreNotUtf8KeepTheStoreReadable) {
    auto key = create_registry_key(RegistryHive::CurrentUser, "K\xff");
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->set_value("v\xfe", registry_dword_value(1)).ok());
    auto root = open_registry_key(RegistryHive::CurrentUser, "");
    ASSERT_TRUE(root.ok());
    // The byte ff was replaced by U+FFFD, which is ef bf bd in UTF-8.
    EXPECT_EQ(*root->subkeys(), (std::vector<std::string>{"K\xef\xbf\xbd"}));
}

TEST_F(RegistryTest, ControlCharactersInNamesAndTextsReadBackExactly) {
    // These are characters that JSON must escape. The backslash also separates keys, so in the key
    // path it makes "z" a subkey, while in the value name and the text it is an ordinary
    // character.
    const std::string odd = "a\b\f\n\r\t\x01\"\\z";
    auto key = create_registry_key(RegistryHive::CurrentUser, "C" + odd);
    ASSERT_TRUE(key.ok());
    ASSERT_TRUE(key->set_value("v" + odd, registry_text_value("t" + odd)).ok());
    auto again = open_registry_key(RegistryHive::CurrentUser, "C" + odd);
    ASSERT_TRUE(again.ok());
    auto text = again->query_text("v" + odd);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "t" + odd);
}

TEST_F(RegistryTest, InvalidKeyPathsAreRefused) {
    auto root = RegistryKey::root(RegistryHive::CurrentUser);
    // Each path has an empty component: at the start, at the end or in the middle. The store is
    // empty, so EINVAL from open shows that the path is checked before any key is looked up.
    for (const char* path : {"\\A", "A\\", "A\\\\B"}) {
        EXPECT_EQ(root.create(path).error().code, EINVAL) << path;
        EXPECT_EQ(root.open(path).error().code, EINVAL) << path;
    }
}

TEST_F(RegistryTest, HivesAreSeparateFiles) {
    // The same key and value name is used in both views, so a shared file would let the second
    // write replace "1.0".
    ASSERT_TRUE(create_registry_key(RegistryHive::LocalMachine32, "W")->set_value("pv", registry_text_value("1.0")).ok());
    ASSERT_TRUE(create_registry_key(RegistryHive::LocalMachine64, "W")->set_value("pv", registry_text_value("2.0")).ok());
    EXPECT_EQ(*open_registry_key(RegistryHive::LocalMachine32, "w")->query_text("pv"), "1.0");
    EXPECT_EQ(*open_registry_key(RegistryHive::LocalMachine64, "w")->query_text("pv"), "2.0");
    // The current user's hive was only read, so it has no key W, and no file for it may appear.
    EXPECT_TRUE(open_registry_key(RegistryHive::CurrentUser, "W").error().not_found());
    EXPECT_TRUE(fs::is_regular_file(store("local-machine-32.json")));
    EXPECT_TRUE(fs::is_regular_file(store("local-machine-64.json")));
    EXPECT_FALSE(fs::exists(store("current-user.json")));
}

TEST_F(RegistryTest, DefaultsToTheConfigFolderInHome) {
    // This overrides the fixture's setting for the length of the test. With the variable unset,
    // the folder falls back to .config below HOME.
    EnvGuard no_config("XDG_CONFIG_HOME", std::nullopt);
    EnvGuard home("HOME", (dir / "home").string());
    ASSERT_TRUE(create_registry_key(RegistryHive::CurrentUser, "H").ok());
    EXPECT_TRUE(fs::is_regular_file(dir / "home" / ".config" / "vorpa-setup" / "registry" / "current-user.json"));
}

TEST_F(RegistryTest, MalformedStoresAreReportedAndNeverReplaced) {
    using namespace std::string_literals;
    // The texts break the format in turn: wrong JSON shape, missing or unknown members, data that
    // does not fit its type, and names that clash. 4294967296 is one above the largest DWORD and
    // 256 one above the largest byte. "K" and "k" clash because names ignore case, and a key path
    // may not end in a backslash. The s suffix keeps the bytes after a NUL, without which those
    // two texts would be valid stores.
    const std::string cases[] = {
        "not json",
        "[]",
        "{\"K\": 1}",
        "{\"K\": {\"v\": {\"type\": 1}}}",
        "{\"K\": {\"v\": {\"type\": 4, \"data\": \"text\"}}}",
        "{\"K\": {\"v\": {\"type\": 4, \"data\": 4294967296}}}",
        "{\"K\": {\"v\": {\"type\": 3, \"data\": [256]}}}",
        "{\"K\": {\"v\": {\"type\": -1, \"data\": []}}}",
        "{\"K\": {\"v\": {\"type\": 3, \"data\": [], \"x\": 0}}}",
        "{\"K\": {}, \"k\": {}}",
        "{\"K\": {}, \"K\": {}}",
        "{\"K\": {\"v\": {\"type\": 3, \"data\": []}, \"V\": {\"type\": 3, \"data\": []}}}",
        "{\"A\\\\\": {}}",
        "{\"K\": {\"v\": {\"type\": 3, \"data\": [[[[[1]]]]]}}}",
        // Nothing may follow the store's object, not even after a NUL.
        "{\"K\": {}}\0garbage"s,
        "{\"K\": {}}\0{\"L\": {}}"s,
    };
    fs::create_directories(store_dir());
    for (const std::string& text : cases) {
        test::write_file(store(), text);
        auto opened = open_registry_key(RegistryHive::CurrentUser, "K");
        // PrintToString makes the NUL bytes visible in a failure message.
        ASSERT_FALSE(opened.ok()) << testing::PrintToString(text);
        EXPECT_NE(opened.error().text().find("is corrupt"), std::string::npos) << opened.error().text();
        EXPECT_NE(opened.error().text().find(store().string()), std::string::npos);
        // A write rewrites the whole file, so creating even an unrelated key must fail here, or
        // the user's damaged but perhaps repairable data would be lost.
        EXPECT_FALSE(create_registry_key(RegistryHive::CurrentUser, "Other").ok()) << text;
        EXPECT_EQ(test::read_file(store()), text);
    }
}

TEST_F(RegistryTest, UnreadableStoreIsAnError) {
    fs::create_directories(store());  // a directory where the file belongs
    auto opened = open_registry_key(RegistryHive::CurrentUser, "K");
    ASSERT_FALSE(opened.ok());
    // Reporting not found would make a caller take the hive for empty and go on to write to it.
    EXPECT_FALSE(opened.error().not_found());
    EXPECT_FALSE(create_registry_key(RegistryHive::CurrentUser, "K").ok());
    EXPECT_TRUE(fs::is_directory(store()));
}

TEST_F(RegistryTest, HandWrittenStoreWithImpliedAncestors) {
    fs::create_directories(store_dir());
    // In the raw string the two backslashes reach the JSON parser, which turns them into one, so
    // the key is A\B.
    test::write_file(store(), R"({"A\\B": {"s": {"type": 1, "data": "x"}, "d": {"type": 4, "data": 5}}})");
    // The file has no entry for A itself. It is listed because A\B implies it.
    EXPECT_EQ(*RegistryKey::root(RegistryHive::CurrentUser).subkeys(), (std::vector<std::string>{"A"}));
    auto b = open_registry_key(RegistryHive::CurrentUser, "a\\b");
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b->query_text("S"), "x");
    EXPECT_EQ(*b->query_value("d"), registry_dword_value(5));
}

TEST_F(RegistryTest, InjectedWriteFaultChangesNothing) {
    auto key = create_registry_key(RegistryHive::CurrentUser, "K");
    // Set before the fault is armed, so this write does not count towards it.
    ASSERT_TRUE(key->set_value("a", registry_dword_value(1)).ok());
    // The count starts now: the write of "b" is the first and passes, the write of "c" is the
    // second and fails.
    arm_fault(FaultPoint::RegistryWrite, 2);
    EXPECT_TRUE(key->set_value("b", registry_dword_value(2)).ok());
    auto failed = key->set_value("c", registry_dword_value(3));
    ASSERT_FALSE(failed.ok());
    // No code was given to arm_fault, so this is its default.
    EXPECT_EQ(failed.error().code, 5);
    EXPECT_TRUE(key->query_value("b").ok());
    // The refused value must not be visible through the same handle either, so nothing of the
    // change may linger in memory.
    EXPECT_FALSE(key->query_value("c").ok());
    // The queries in between did not count, only the two writes.
    EXPECT_EQ(fault_point_calls(FaultPoint::RegistryWrite), 2);
}

TEST_F(RegistryTest, TemporaryFileLeftByACrashDoesNotMatter) {
    ASSERT_TRUE(create_registry_key(RegistryHive::CurrentUser, "K")->set_value("a", registry_dword_value(1)).ok());
    // Stands for a writer that died before its temporary file took the place of the store.
    test::write_file(store_dir() / "current-user.json.tmp", "{garbage");
    EXPECT_EQ(*open_registry_key(RegistryHive::CurrentUser, "K")->query_value("a"), registry_dword_value(1));
    ASSERT_TRUE(open_registry_key(RegistryHive::CurrentUser, "K", RegistryAccess::All)->set_value("b", registry_dword_value(2)).ok());
    EXPECT_EQ(*open_registry_key(RegistryHive::CurrentUser, "K")->query_value("a"), registry_dword_value(1));
    // The next successful write has used up or removed the leftover, and it leaves no temporary
    // file of its own.
    EXPECT_FALSE(fs::exists(store_dir() / "current-user.json.tmp"));
}

// Children in several processes change the same hive at once; the lock keeps every change.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
    // Created before the fork, so that the children only have to open it.
    ASSERT_TRUE(create_registry_key(RegistryHive::CurrentUser, "K").ok());
    // 4 children with 25 values each make 100 values in the end.
    constexpr int kChildren = 4, kEach = 25;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit on every path, which skips the destructors and test
        // runner code it inherited from the parent.
        if (pid == 0) {
            // Each child opens its own handle after the fork and shares nothing with the others
            // but the file.
            auto key = open_registry_key(RegistryHive::CurrentUser, "K", RegistryAccess::All);
            for (int i = 0; i < kEach; ++i)
                if (!key || !key->set_value("c" + std::to_string(c) + "-" + std::to_string(i), registry_dword_value(i)).ok()) ::_exit(1);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The names run from c0-0 to c3-24 without a repeat, so a count below 100 means that one
    // writer overwrote another's change.
    EXPECT_EQ(open_registry_key(RegistryHive::CurrentUser, "K")->values()->size(), std::size_t(kChildren * kEach));
}

// A writer killed at any moment leaves the old or the new store, never a broken one.
TEST_F(RegistryTest, StoreSurvivesAWriterKilledMidWrite) {
    // A big value makes each rewrite long enough to be interrupted in the middle.
    ASSERT_TRUE(create_registry_key(RegistryHive::CurrentUser, "K")
                    ->set_value("ballast", RegistryValue{kRegBinary, std::string(50000, 'x')})
                    .ok());
    for (int round = 0; round < 6; ++round) {
        // The child sends one byte per finished write, which tells the parent what must survive
        // the kill.
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(progress[0]);
            auto key = open_registry_key(RegistryHive::CurrentUser, "K", RegistryAccess::All);
            // There is no normal end: the child runs until it is killed, or exits with 1 when a
            // write fails.
            for (int i = 0;; ++i) {
                if (!key || !key->set_value("n" + std::to_string(round) + "-" + std::to_string(i), registry_dword_value(i)).ok()) ::_exit(1);
                char done = 1;
                // Sent only after set_value has returned, so the parent never counts a write that
                // is still under way.
                if (::write(progress[1], &done, 1) != 1) ::_exit(1);
            }
        }
        ::close(progress[1]);
        // Let the child finish a few writes (more in later rounds), then kill it mid-stream.
        int finished = 0;
        char byte;
        while (finished < round + 1 && ::read(progress[0], &byte, 1) == 1) ++finished;
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        while (::read(progress[0], &byte, 1) == 1) ++finished;
        ::close(progress[0]);
        // An exit with code 1 would mean that a write had failed before the kill, and the round
        // would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status));

        auto key = open_registry_key(RegistryHive::CurrentUser, "K");
        ASSERT_TRUE(key.ok()) << key.error().text();
        auto values = key->values();
        ASSERT_TRUE(values.ok());
        // The writes of this round that reached the store form an unbroken prefix, and every
        // write the child reported done is there.
        int present = 0;
        while (key->query_value("n" + std::to_string(round) + "-" + std::to_string(present)).ok()) ++present;
        // One write may have reached the store without its byte being sent. With 4 bytes received,
        // n2-0 to n2-3 must be there and n2-4 may be, so present is 4 or 5.
        EXPECT_GE(present, finished);
        EXPECT_LE(present, finished + 1);
        // The old data has to come through every rewrite complete, not only the newest value.
        EXPECT_EQ(key->query_value("ballast")->bytes.size(), 50000u);
    }
}

}  // namespace
}  // namespace vorpa::platform
