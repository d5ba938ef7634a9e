#pragma once
// Files opened the way the installer opens them on Windows: explicit access and sharing,
// never following a link at the name unless asked, information and deletion by handle.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "platform/os_error.h"

namespace vorpa::platform {

namespace fs = std::filesystem;

template <class T>
using OsResult = Result<T, OsError>;

// The system's handle of an open file: a descriptor here, a HANDLE on Windows (kept as void*
// so that windows.h stays inside the platform's Windows sources).
#ifdef _WIN32
using NativeFileHandle = void*;
inline constexpr NativeFileHandle kNoFileHandle = nullptr;
#else
using NativeFileHandle = int;
inline constexpr NativeFileHandle kNoFileHandle = -1;
#endif

enum Access : unsigned {
    kAccessRead = 1,
    kAccessWrite = 2,
    kAccessDelete = 4,
    kAccessWriteAttributes = 8,
    kAccessAppend = 16,  // every write goes to the end of the file
};

enum Share : unsigned {
    kShareNone = 0,
    kShareRead = 1,
    kShareWrite = 2,
    kShareDelete = 4,
    kShareAll = kShareRead | kShareWrite | kShareDelete,
};

enum class Disposition {
    OpenExisting,  // fails when missing
    CreateNew,     // fails when anything (a link included) is at the name
    OpenAlways,    // creates when missing, never truncates
    CreateAlways,  // creates or truncates
};

struct OpenOptions {
    unsigned access = kAccessRead;
    unsigned share = kShareAll;
    Disposition disposition = Disposition::OpenExisting;
    // false: a link at the name is opened as the link itself (its info says reparse_point and
    // it cannot be read); true: the link is followed.
    bool follow_links = false;
    bool directory = false;  // open a directory (read access only)
};

struct FileInfo {
    bool directory = false;
    bool reparse_point = false;  // a symbolic link (the link itself was opened)
    bool read_only = false;
    std::uint64_t size = 0;
    std::uint64_t link_count = 1;
    std::uint64_t volume_id = 0;
    std::uint64_t file_id = 0;
};

// An open file or directory. An open that shares nothing excludes every other open of the
// same file (from this or another process) for as long as it stays open; every other open
// excludes only such an exclusive one. Handles are never inherited by child processes.
class File {
public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static OsResult<File> open(const fs::path& path, const OpenOptions& options);

    bool is_open() const { return fd_ != kNoFileHandle; }
    const fs::path& path() const { return path_; }

    OsResult<FileInfo> info() const;
    // Reads up to size bytes at the current position; 0 at the end of the file.
    OsResult<std::size_t> read(void* buffer, std::size_t size);
    // Reads up to size bytes at offset; 0 at or past the end of the file. It never depends on
    // the handle's position, so several threads may read through one handle at once, each at
    // its own offsets (whatever the handle's sharing). On Windows it leaves the handle's
    // position after the bytes read: read() and seek() must not run at the same time as it.
    OsResult<std::size_t> read_at(std::uint64_t offset, void* buffer, std::size_t size) const;
    // Reads the whole rest of the file, refusing more than max_bytes.
    OsResult<std::string> read_all(std::uint64_t max_bytes);
    OsResult<void> write_all(const void* data, std::size_t size);
    OsResult<void> write_all(std::string_view data) { return write_all(data.data(), data.size()); }
    OsResult<void> seek(std::uint64_t offset);
    OsResult<void> truncate(std::uint64_t size);
    // Flushes the file's data and metadata to disk.
    OsResult<void> flush();
    // Starts writing the file's data to disk without waiting for it, so that a later flush()
    // of this and other files finds most of the work done and they share the disk's commits.
    // Only a head start: nothing is durable before flush(); where the system offers no such
    // call it does nothing.
    void start_flush();
    OsResult<void> set_read_only(bool read_only);
    // The file (or empty directory) is deleted when the handle closes, if it is still the
    // object at its name then.
    OsResult<void> mark_delete_on_close();
    // Closes now and reports a failed deletion; the destructor ignores such failures.
    OsResult<void> close();

    NativeFileHandle native_handle() const { return fd_; }

private:
    NativeFileHandle fd_ = kNoFileHandle;
    fs::path path_;
    bool delete_on_close_ = false;
    bool is_link_ = false;
};

// One rename that never replaces its target (file or directory, same volume only).
OsResult<void> rename_no_replace(const fs::path& from, const fs::path& to);
// A rename that replaces an existing file target; a read-only target is refused (access denied).
OsResult<void> rename_replace(const fs::path& from, const fs::path& to);
// Moves a file into place on the same volume with one rename: without replacing anything, or
// over an existing file (a read-only one is refused, access denied). Across volumes it fails
// (cross_volume()). Fault injection counts it as the creation of the target file (CreateFile):
// it is how a new file's content appears at its name.
OsResult<void> move_file_into_place(const fs::path& from, const fs::path& to, bool replace);
// Moves a file that could be written over right now to a new name on the same volume, never
// replacing anything there; true when it moved. A file that cannot be opened for writing now (a
// read-only one: access denied; one that another process holds open without sharing writes, or
// a running program on Windows: a sharing violation) stays where it is: false, so that moving a
// file away never succeeds where writing over it would have failed. An error when the file
// cannot be looked at or the rename fails (across volumes: cross_volume()). Fault injection
// counts it as a rename.
OsResult<bool> move_writable_file(const fs::path& from, const fs::path& to);
// Creates one directory; the parent must exist; an existing name is an error.
OsResult<void> create_directory(const fs::path& path);
// Creates a directory with every missing ancestor; an existing directory is fine. A link to a
// directory on the way to it is walked, as the system walks it when it creates a directory.
OsResult<void> create_directories(const fs::path& path);
// Removes an empty directory.
OsResult<void> remove_directory(const fs::path& path);
// Deletes a file (or a link itself); refuses directories.
OsResult<void> delete_file(const fs::path& path);
// Writes what remains to be read of source to target, both open.
OsResult<void> copy_contents(File& source, File& target);
// Copies a file's bytes to a target that is created or replaced; never follows a link at the target.
OsResult<void> copy_file_replacing(const fs::path& from, const fs::path& to);

enum class EntryType { Missing, File, Directory, Link, Other };
// What is at a name, without following a link there.
OsResult<EntryType> entry_type(const fs::path& path);

// The directory for temporary files (the Windows temp path; TMPDIR or /tmp here).
fs::path temp_directory();
std::uint32_t current_process_id();
// The full path of the running executable.
OsResult<fs::path> current_executable_path();

}  // namespace vorpa::platform
