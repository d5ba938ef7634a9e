#pragma once
// Our own ZIP reader on zlib: one code path on every system, for hostile input.
// Reads the central directory (ZIP64 included, multi-disk refused), decodes names by the UTF-8
// flag or as code page 437, and streams stored and deflate entries through a fixed buffer,
// checking the declared size and the CRC-32 when an entry's end is reached. Encrypted entries
// and every other method are refused when the entry is opened.
//
// Memory stays bounded whatever an entry declares: the directory is held as one small record
// per entry (at most the directory's own size), and an open entry holds one input buffer and
// one inflate window.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/file.h"

namespace vorpa::zip {

// "{}: {}": a step's context text, then the archive reader's error text.
std::string zip_error_context(std::string_view context, std::string_view error);

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// How far an entry's data goes.
enum class ZipEntryBound {
    // Exactly the uncompressed size of the central directory: more data, or a stream that
    // ends short of it, is a read error (at the end, before the CRC check).
    DeclaredSize,
    // To the end of the compressed stream, whatever the directory declares; the caller bounds
    // what it accepts (and stops reading past its own limit, so memory stays bounded).
    StreamEnd,
};

struct ZipEntryInfo {
    std::string name;  // UTF-8 (flag bit 11), else decoded from code page 437; invalid UTF-8 -> U+FFFD
    // The Unix file mode of an entry made on a Unix system (upper 16 bits of the external
    // attributes); absent for every other host system.
    std::optional<std::uint32_t> unix_mode;
    std::uint8_t host_system = 0;          // the creating system: 0 MS-DOS, 3 Unix, ...
    std::uint32_t external_attributes = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;

    bool encrypted() const { return (flags & 1u) != 0; }
    bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
    bool is_symlink() const { return unix_mode && (*unix_mode & 0170000u) == 0120000u; }
};

class ZipArchive;

// The data of one entry as a stream. read() returns 0 only at the end, after the CRC-32 (and,
// bound by the declared size, the size) matched the directory; a mismatch or a damaged or
// truncated stream is a read error, and every later read repeats it. One pass of read() calls with a
// fixed buffer is enough to inflate, check and hash an entry (the caller hashes each chunk).
// A reader must not outlive its archive.
class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    const ZipEntryInfo& info() const { return *info_; }
    Result<std::size_t> read(void* buffer, std::size_t size);
    // Reads to the end and discards the data (the checks still run); returns the byte count.
    Result<std::uint64_t> skip_to_end();

private:
    friend class ZipArchive;
    struct Inflater;
    ZipEntryReader(const platform::File* file, const ZipEntryInfo* info, std::uint64_t data_offset, ZipEntryBound bound);

    Result<std::size_t> read_stored(unsigned char* out, std::size_t size);
    Result<std::size_t> read_deflated(unsigned char* out, std::size_t size);
    Status fill_input();
    Status inflate_step();
    Status verify_end();
    Status check_crc();
    // Remembers the error so that every later read repeats it.
    Unexpected<std::string> stop(std::string message);

    const platform::File* file_;
    const ZipEntryInfo* info_;
    std::uint64_t data_offset_;
    ZipEntryBound bound_;
    std::uint64_t input_read_ = 0;  // compressed bytes taken from the file
    std::uint64_t produced_ = 0;    // data bytes handed out
    unsigned long crc_ = 0;
    bool finished_ = false;
    std::optional<std::string> error_;
    std::unique_ptr<Inflater> inflater_;  // deflate entries only
};

class ZipArchive {
public:
    // Takes the file over and reads its central directory.
    static Result<ZipArchive> open(platform::File file);

    std::size_t size() const { return entries_.size(); }
    const ZipEntryInfo& entry(std::size_t index) const { return entries_[index]; }
    // Opens entry `index` (< size()) for reading: refuses encryption, methods other than
    // stored and deflate, and a damaged local header (and, bound by the declared size, a
    // stored entry whose two sizes differ). Entries may be opened and read on several threads
    // at once (each reader on one thread at a time): every read is positioned, on the
    // archive's own handle, whatever its sharing.
    Result<ZipEntryReader> open_entry(std::size_t index, ZipEntryBound bound = ZipEntryBound::DeclaredSize) const;
    // Ends the archive and hands its file back, still open (position unspecified).
    platform::File release_file() &&;

private:
    ZipArchive() = default;
    // Held by pointer so that readers keep a stable address when the archive moves.
    std::unique_ptr<platform::File> file_;
    std::uint64_t file_size_ = 0;
    std::vector<ZipEntryInfo> entries_;
};

// Code page 437 to UTF-8 (the lower half as ASCII, as archivers do).
std::string decode_cp437(std::string_view bytes);

}  // namespace vorpa::zip
