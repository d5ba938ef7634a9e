#include "transaction/package_staging.h"
#include "core/path_text.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/unicode_case.h"
#include "core/json.h"
#include "platform/os_error.h"
#include "platform/path_checks.h"
#include "platform/threads.h"
#include "transaction/path_safety.h"
#include "transaction/zip_reader.h"

namespace vorpa::transaction {
namespace {

using platform::io_error_context;
using zip::zip_error_context;

constexpr std::string_view kDeleteManifestKey = "PATCH_MANIFEST.JSON";
// The manifest is the only file read whole; bound it to what a package may reasonably carry.
constexpr std::uint64_t kDeleteManifestMaxBytes = 64ull * 1024 * 1024;

platform::EntryType type_following(const fs::path& path) {
    auto type = platform::entry_type_following(path);
    return type ? *type : platform::EntryType::Missing;
}

// Entries inflated at once, each by a worker with its own inflate state and buffer, all reading
// through the archive's one handle at their own offsets (the package may be held exclusively):
// memory stays a few hundred KiB a worker whatever the package holds.
constexpr unsigned kMaxStagingWorkers = 8;
constexpr std::size_t kStagingBufferSize = 256 * 1024;
// Staged files a worker writes before it flushes them together: the disk then commits a batch
// at once instead of one file at a time, and a worker holds at most this many handles open.
constexpr std::size_t kFlushBatchSize = 32;

// Writes the entry to its staged file and starts writing that back to disk; the open file is
// flushed later, together with the others of its worker's batch.
Result<platform::File> stage_file(zip::ZipEntryReader& reader, const fs::path& staged, std::vector<char>& buffer) {
    auto out = platform::File::open(staged, {.access = platform::kAccessWrite,
                                             .share = platform::kShareAll,
                                             .disposition = platform::Disposition::CreateNew});
    if (!out) return fail(io_error_context("创建解压文件", out.error()));
    for (;;) {
        auto n = reader.read(buffer.data(), buffer.size());
        if (!n) return fail(zip_error_context("解压/CRC校验失败", n.error()));
        if (*n == 0) break;
        if (auto w = out->write_all(buffer.data(), *n); !w) return fail(io_error_context("解压/CRC校验失败", w.error()));
    }
    out->start_flush();
    return std::move(*out);
}

// A file entry to extract, and where its operation stands in the plan.
struct StageJob {
    std::size_t entry;
    std::size_t operation;
    fs::path staged;
};

// Extracts the jobs on several threads. The result is that of extracting them one by one in
// order: on failures, the error of the first failing job, with no job after it started
// anew. Returns the index of that job (jobs.size() when all were staged).
std::size_t stage_files(const zip::ZipArchive& archive, const std::vector<StageJob>& jobs, std::string& error) {
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{kNone};
    std::mutex mutex;
    auto record_failure = [&](std::size_t job, std::string message) {
        std::lock_guard lock(mutex);
        if (job < failed.load()) {
            failed = job;
            error = std::move(message);
        }
    };
    const unsigned workers = static_cast<unsigned>(
        std::min<std::size_t>({jobs.size(), platform::hardware_threads(), kMaxStagingWorkers}));
    platform::run_workers(std::max(workers, 1u), "vorpa-stage", [&](unsigned) {
        std::vector<char> buffer(kStagingBufferSize);
        // Written and not yet flushed, with their jobs. Every one is flushed before the worker
        // ends, also after a failure: the files planned before the first failure stay staged.
        std::vector<std::pair<std::size_t, platform::File>> written;
        auto flush_written = [&] {
            for (auto& [job, file] : written) {
                if (auto f = file.flush(); !f) record_failure(job, io_error_context("保存解压文件", f.error()));
                (void)file.close();
            }
            written.clear();
        };
        for (;;) {
            const std::size_t job = next.fetch_add(1);
            // Jobs before a failure still run (the first failure in order wins); none after it.
            if (job >= jobs.size() || job > failed.load()) break;
            auto reader = archive.open_entry(jobs[job].entry);
            if (!reader) {
                record_failure(job, zip_error_context("读取压缩条目", reader.error()));
                continue;
            }
            auto staged = stage_file(*reader, jobs[job].staged, buffer);
            if (!staged) {
                record_failure(job, staged.error());
                continue;
            }
            written.emplace_back(job, std::move(*staged));
            if (written.size() == kFlushBatchSize) flush_written();
        }
        flush_written();
    });
    return failed.load() == kNone ? jobs.size() : failed.load();
}

Status plan_deletions(InstallTransaction& transaction, UpdateTargetSet& targets, const fs::path& manifest_path) {
    auto file = platform::File::open(manifest_path, {.access = platform::kAccessRead, .share = platform::kShareAll});
    if (!file) return fail(io_error_context("读取删除清单", file.error()));
    auto text = file->read_all(kDeleteManifestMaxBytes);
    if (!text) return fail(io_error_context("读取删除清单", text.error()));

    json::Limits limits;
    limits.max_bytes = kDeleteManifestMaxBytes;
    limits.refuse_duplicate_keys = false;
    auto document = json::parse_strict(*text, limits);
    if (!document) return fail("解析删除清单: 不是有效的JSON文档（须为UTF-8、无BOM，值后只能有空白）");
    if (document->kind != json::Value::Kind::Object) return fail("删除清单必须是JSON对象");
    // A repeated key counts with its last value, as for any JSON object read into a map.
    const json::Value* list = nullptr;
    for (const auto& [key, value] : document->members)
        if (key == "delete_files") list = &value;
    if (!list) return {};
    if (list->kind != json::Value::Kind::Array) return fail("delete_files必须是数组");

    for (const json::Value& item : list->items) {
        const std::string* path = json::as_string(item);
        if (!path) return fail("删除路径必须是字符串");
        VORPA_ASSIGN_OR_RETURN(std::string relative, validate_update_path(*path, false));
        std::string key = path_compare_key(relative);
        if (std::find(std::begin(kProtectedUpdaterKeys), std::end(kProtectedUpdaterKeys), key) != std::end(kProtectedUpdaterKeys))
            return fail("不能删除正在运行的更新器");
        VORPA_TRY(claim_update_target(targets, relative, false));
        VORPA_ASSIGN_OR_RETURN(fs::path target, resolve_target(transaction.install_root, relative));
        if (type_following(target) == platform::EntryType::Directory)
            return fail(fmt::format("删除清单仅支持文件: {}", relative));
        transaction.operations.push_back({.relative = std::move(relative)});
    }
    return {};
}

}  // namespace

bool name_stays_inside(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return false;
    if (!name.empty() && (name.front() == '/' || name.front() == '\\')) return false;  // root, share, device
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        return false;  // drive
    std::size_t depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        std::string_view component = name.substr(start, end - start);
        if (component == "..") {
            if (depth == 0) return false;
            --depth;
        } else if (!component.empty() && component != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return true;
}

Status stage_package(InstallTransaction& transaction, platform::File package) {
    auto archive = zip::ZipArchive::open(std::move(package));
    if (!archive) return fail(zip_error_context("读取程序包", archive.error()));

    // Every entry is checked and planned in archive order; the file entries up to the first
    // refused one are then extracted together.
    UpdateTargetSet targets;
    std::optional<fs::path> delete_manifest;
    std::vector<StageJob> jobs;
    auto plan_entry = [&](std::size_t i) -> Status {
        auto reader = archive->open_entry(i);
        if (!reader) return fail(zip_error_context("读取压缩条目", reader.error()));
        const zip::ZipEntryInfo& entry = reader->info();
        if (!name_stays_inside(entry.name)) return fail(fmt::format("压缩包路径越界: {}", entry.name));
        if (entry.is_symlink()) return fail(fmt::format("更新包不允许符号链接: {}", entry.name));
        const bool directory = entry.is_directory();
        VORPA_ASSIGN_OR_RETURN(std::string relative, validate_update_path(entry.name, directory));
        VORPA_TRY(claim_update_target(targets, relative, directory));
        VORPA_ASSIGN_OR_RETURN(fs::path target, resolve_target(transaction.install_root, relative));

        if (directory) {
            auto type = type_following(target);
            if (type != platform::EntryType::Missing && type != platform::EntryType::Directory)
                return fail("目录与现有文件冲突");
            // A directory entry's data (normally none) is read so that its CRC is checked.
            if (auto read = reader->skip_to_end(); !read) return fail(zip_error_context("校验压缩目录条目", read.error()));
            transaction.operations.push_back({.relative = std::move(relative), .is_directory = true});
            return {};
        }
        if (type_following(target) == platform::EntryType::Directory)
            return fail(fmt::format("文件目标是目录: {}", relative));
        fs::path staged =
            transaction.transaction_dir / path_from_utf8(kStageDirName) / path_from_utf8(fmt::format("{}.data", i));
        if (path_compare_key(relative) == kDeleteManifestKey) delete_manifest = staged;
        jobs.push_back({.entry = i, .operation = transaction.operations.size(), .staged = staged});
        transaction.operations.push_back({.relative = std::move(relative), .staged = std::move(staged)});
        return {};
    };
    Status planned;
    for (std::size_t i = 0; i < archive->size() && planned; ++i) planned = plan_entry(i);

    std::string error;
    const std::size_t failed = stage_files(*archive, jobs, error);
    if (failed < jobs.size()) {
        // As if extracted one by one: the plan ends before the failing entry, and no file of it
        // or after it stays in the stage.
        for (std::size_t job = failed; job < jobs.size(); ++job) {
            auto type = platform::entry_type(jobs[job].staged);
            if (type && *type != platform::EntryType::Missing) (void)platform::delete_file(jobs[job].staged);
        }
        transaction.operations.resize(jobs[failed].operation);
        return fail(std::move(error));
    }
    VORPA_TRY(planned);
    if (delete_manifest) VORPA_TRY(plan_deletions(transaction, targets, *delete_manifest));
    return append_journal(transaction, JournalRecord(JournalState::Validated)
                                           .set("operations", static_cast<std::uint64_t>(transaction.operations.size())));
}

}  // namespace vorpa::transaction
