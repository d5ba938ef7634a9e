// The ZIP reader and package staging. Each input is written to a file and
//  1. read with ZipArchive: every entry opened and streamed to its end through a small buffer;
//  2. staged with stage_package into a fresh transaction on an empty install root, which must
//     stay empty (but for the lock file) whatever the archive holds.
#include "fuzz/fuzz_target.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/path_checks.h"
#include "support/zip_writer.h"
#include "transaction/install_transaction.h"
#include "transaction/package_staging.h"
#include "transaction/path_safety.h"
#include "transaction/zip_reader.h"

namespace vorpa::fuzz {
namespace {

namespace fs = std::filesystem;

// Writes each input to one file and has it read twice, first entry by entry and then by package
// staging. The init function must run before any input: it creates the work directory, sets these
// three paths and points the temporary directory below it. The input file and the install root are
// reused from one input to the next, while each staging run gets its own transaction directory and
// removes it afterwards. Because the paths are shared, inputs have to run one at a time within a
// process.
fs::path g_work;
fs::path g_input;
fs::path g_root;

// Runs at normal exit. abort() skips exit handlers, so after a broken invariant the work directory
// stays behind with the failing input.zip in it. The error code overload keeps a failed removal
// from throwing during exit.
void remove_work() {
    std::error_code ec;
    if (!g_work.empty()) fs::remove_all(g_work, ec);
}

void read_every_entry() {
    auto file = platform::File::open(g_input, {.access = platform::kAccessRead, .share = platform::kShareRead});
    if (!file) broken("input file cannot be opened");
    auto archive = zip::ZipArchive::open(std::move(*file));
    // Refusing the archive is a valid outcome, as is refusing a single entry below; the checks
    // concern what was accepted.
    if (!archive) return;
    for (std::size_t i = 0; i < archive->size(); ++i) {
        auto reader = archive->open_entry(i);
        if (!reader) continue;
        char buffer[1021];  // odd size: chunk borders fall everywhere
        std::uint64_t total = 0;
        for (;;) {
            auto n = reader->read(buffer, sizeof buffer);
            // A read error ends the entry just as the end of its data does, since damaged data is
            // expected here.
            if (!n || *n == 0) break;
            total += *n;
            if (total > reader->info().uncompressed_size) broken("more data than declared");
        }
        // Unbound, as a verifier reads it: up to its own limit (the declared size, here).
        auto unbound = archive->open_entry(i, zip::ZipEntryBound::StreamEnd);
        if (!unbound) broken("an entry opens bound but not unbound");
        total = 0;
        // The declared size comes from the input and may be huge, so the work is capped at 1 <<
        // 22, or 4194304 bytes.
        const std::uint64_t limit = std::min<std::uint64_t>(unbound->info().uncompressed_size, 1 << 22);
        // Reading goes on until the total passes the limit, so data beyond the declared size is
        // reached too. With a declared size of 3, a first read of 50 bytes is accepted and ends
        // the loop. The overshoot is at most one buffer.
        while (total <= limit) {
            auto n = unbound->read(buffer, sizeof buffer);
            if (!n || *n == 0) break;
            total += *n;
        }
    }
}

void stage_into_empty_root() {
    auto tx = transaction::begin_transaction(g_root);
    if (!tx) broken("begin_transaction failed on the fuzz root");
    // Copied now because tx is moved away before the directory is removed.
    fs::path dir = tx->transaction_dir;
    auto file = platform::File::open(g_input, {.access = platform::kAccessRead, .share = platform::kShareRead});
    if (!file) broken("input file cannot be opened");
    auto staged = transaction::stage_package(*tx, std::move(*file));
    if (staged) {
        for (const auto& operation : tx->operations) {
            // The path rules must leave a planned path as it is: a second pass that changed it
            // would mean that staging had kept an unnormalised name.
            auto again = transaction::validate_update_path(operation.relative, operation.is_directory);
            if (!again || *again != operation.relative) broken("planned path does not pass the path rules");
            // Staged files lie directly in the stage directory, so a folder inside the archive
            // must not show up as a folder there.
            if (operation.staged && operation.staged->parent_path() != dir / transaction::kStageDirName)
                broken("staged file outside the stage directory");
        }
    }
    (void)transaction::finish_transaction(std::move(*tx), staged ? std::nullopt : std::optional<std::string>(staged.error()));
    // Looking at the top level is enough: the root starts out empty, so anything created deeper
    // would also add an entry here.
    for (const auto& entry : fs::directory_iterator(g_root))
        if (entry.path().filename() != vorpa::kTransactionLockName) broken("staging changed the install root");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void init_zip_fuzz() {
    // tmpfs when there is one: staging flushes every file it writes.
#ifdef _WIN32
    fs::path base = fs::temp_directory_path();
#else
    fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
#endif
    // The process id keeps parallel runs apart. Ids are reused, so what an earlier process left
    // under the same name is removed first.
    g_work = base / ("vorpa-zip-fuzz-" + std::to_string(platform::current_process_id()));
    fs::remove_all(g_work);
    fs::create_directories(g_work / "temp");
    fs::create_directories(g_work / "root");
    // The platform's canonical form: the library's is the long "\\?\" one on Windows.
    auto canonical = platform::canonical_path(g_work);
    if (!canonical) broken("the work directory has no canonical path");
    // The directory has to exist before it can be resolved, and the input and root paths are built
    // from the resolved form so that they share it.
    g_work = *canonical;
    g_input = g_work / "input.zip";
    g_root = g_work / "root";
    // The transaction directories go below the work directory.
#ifdef _WIN32
    SetEnvironmentVariableW(L"TMP", (g_work / "temp").c_str());
#else
    ::setenv("TMPDIR", (g_work / "temp").c_str(), 1);
#endif
    std::atexit(remove_work);
}

void run_zip_fuzz(const std::uint8_t* data, std::size_t size) {
    {
        // The inner scope closes the stream, which flushes the bytes to disk before the file is
        // opened for reading. Truncation drops the rest of a longer previous input.
        std::ofstream out(g_input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) broken("input file cannot be written");
    }
    read_every_entry();
    stage_into_empty_root();
}

std::vector<std::string> zip_fuzz_seeds() {
    using test::build_zip;
    std::string text = "柏舟AI program data, repeated: abcabcabcabcabcabcabcabc";
    // The list goes from an empty archive and a plain package through zip64 records, a name not
    // marked as UTF-8 and a symbolic link (mode 0120777) to a patch manifest. The last archive is
    // wrong on purpose: a false checksum, a declared size of 3 for longer data, a path that climbs
    // out, and a directory entry with data.
    return {
        build_zip({}),
        build_zip({{.name = "vorpa.exe", .data = text}, {.name = "resources/", .data = ""},
                   {.name = "resources/app.dll", .data = text + text, .method = 0}}),
        build_zip({{.name = "resources/a.dll", .data = text, .zip64 = true}}, {.zip64_end = true, .comment = "c"}),
        build_zip({{.name = "caf\x82.txt", .data = "x", .utf8 = false},
                   {.name = "link", .data = "vorpa.exe", .method = 0, .unix_mode = 0120777},
                   {.name = "file", .data = "y", .unix_mode = 0100644}}),
        build_zip({{.name = "vorpa.exe", .data = "new"},
                   {.name = "patch_manifest.json", .data = R"({"delete_files":["resources/old.dll","x/y.txt"]})"}}),
        build_zip({{.name = "a", .data = text, .crc = 1}, {.name = "b", .data = text, .declared_size = 3},
                   {.name = "../c", .data = "z"}, {.name = "D/", .data = "dir data"}}),
    };
}

}  // namespace

// Unlike a target with a null init, this one depends on it: without the call the paths used by
// run_zip_fuzz would be empty.
const FuzzTarget kFuzzTarget{
    .name = "zip",
    .init = init_zip_fuzz,
    .run = run_zip_fuzz,
    .seeds = zip_fuzz_seeds,
    .tokens = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "PK\x06\x06", "PK\x06\x07", "patch_manifest.json",
               "resources/update/update.exe", "../"},
};

}  // namespace vorpa::fuzz
