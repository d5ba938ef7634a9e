/*
 * Reads a ZIP archive starting from its end: read_end_record finds where the central directory
 * lies, read_directory turns it into entries, and open_entry checks one entry's local header and
 * returns a reader for its data. ZipEntryReader then delivers stored or inflated bytes piece by
 * piece while keeping a running CRC, which is compared when the data ends. A reader holds pointers
 * to the archive's file and entry, so both must outlive it.
 */
#include "transaction/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <limits>

#include "core/little_endian.h"
#include "core/unicode_case.h"

namespace vorpa::zip {
namespace {

// The signatures are compared as little-endian numbers: kLocalHeaderSig lies in the file as the
// bytes 50 4B 03 04.
constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
// The sizes cover the fixed part of each record; names, extra fields and comments come on top
// where a record has them.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// The comment length is a 16-bit field, so the end record starts within the last 22 + 65535 =
// 65557 bytes of the file.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kInputBufferSize = 64 * 1024;
constexpr unsigned kUnixHost = 3;

constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string file_error(const platform::OsError& error) { return fmt::format("读取ZIP文件失败: {}", error.text()); }

// Reads exactly `size` bytes at `offset`; running into the end of the file is damage. Every
// read of the archive is positioned, so readers of one archive may run on several threads.
Status read_exact_at(const platform::File& file, std::uint64_t offset, void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    // read_at may return less than asked, so pointer, offset and remainder move on together until
    // nothing is left. A size of 0 succeeds without a read.
    while (size > 0) {
        auto n = file.read_at(offset, out, size);
        if (!n) return fail(file_error(n.error()));
        if (*n == 0) return fail("ZIP文件被截断");
        out += *n;
        offset += *n;
        size -= *n;
    }
    return {};
}

// Sequential reading of the central directory through one buffer, never past `end`.
class Cursor {
public:
    Cursor(platform::File& file, std::uint64_t start, std::uint64_t end) : file_(file), pos_(start), end_(end) {}

    Status read(void* out, std::size_t size) {
        // What can still be read is the range not yet fetched plus the unused part of the buffer.
        // Testing this first guarantees that a refill below fetches at least one byte, so the loop
        // cannot stall on an empty chunk.
        if (size > (end_ - pos_) + (buffer_.size() - head_)) return fail("ZIP中央目录损坏（记录越过目录结尾）");
        auto* dst = static_cast<unsigned char*>(out);
        while (size > 0) {
            if (head_ == buffer_.size()) {
                std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kInputBufferSize, end_ - pos_));
                buffer_.resize(chunk);
                VORPA_TRY(read_exact_at(file_, pos_, buffer_.data(), chunk));
                pos_ += chunk;
                head_ = 0;
            }
            // A record may span two chunks: a 46-byte header with 30 bytes left in the buffer
            // takes those 30, then 16 from the next chunk.
            std::size_t take = std::min(size, buffer_.size() - head_);
            std::memcpy(dst, buffer_.data() + head_, take);
            head_ += take;
            dst += take;
            size -= take;
        }
        return {};
    }

private:
    platform::File& file_;
    std::uint64_t pos_;  // file position of the end of the buffer
    std::uint64_t end_;
    std::vector<unsigned char> buffer_;
    std::size_t head_ = 0;
};

// The fields are wide enough for ZIP64 values, so the same checks serve both kinds of end record.
struct EndRecord {
    std::uint64_t disk = 0;
    std::uint64_t directory_disk = 0;
    std::uint64_t disk_entries = 0;
    std::uint64_t total_entries = 0;
    std::uint64_t directory_size = 0;
    std::uint64_t directory_offset = 0;
    std::uint64_t limit = 0;  // where the directory must end: the first end record
};

Result<EndRecord> read_end_record(platform::File& file, std::uint64_t file_size) {
    if (file_size < kEndSize) return fail("不是ZIP文件（找不到中央目录结尾）");
    std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kEndSize + kMaxCommentSize));
    std::vector<unsigned char> tail(tail_size);
    std::uint64_t tail_start = file_size - tail_size;
    VORPA_TRY(read_exact_at(file, tail_start, tail.data(), tail_size));

    // The last end record whose comment reaches exactly to the end of the file.
    std::optional<std::size_t> found;
    // The search starts at the last offset where a whole record fits and goes down. The test comes
    // before the decrement, so offset 0 is tried too; in a 22-byte file it is the only one.
    for (std::size_t i = tail_size - kEndSize + 1; i-- > 0;) {
        // The length test keeps a signature that merely occurs inside a comment from being taken
        // for the record. In a 100-byte tail, a record at 70 must declare a comment of 8 bytes, as
        // 70 + 22 + 8 = 100.
        if (le32(&tail[i]) == kEndSig && i + kEndSize + le16(&tail[i + 20]) == tail_size) {
            found = i;
            break;
        }
    }
    if (!found) return fail("不是ZIP文件（找不到中央目录结尾）");
    const unsigned char* e = &tail[*found];
    EndRecord end;
    end.disk = le16(e + 4);
    end.directory_disk = le16(e + 6);
    end.disk_entries = le16(e + 8);
    end.total_entries = le16(e + 10);
    end.directory_size = le32(e + 12);
    end.directory_offset = le32(e + 16);
    std::uint64_t end_pos = tail_start + *found;
    end.limit = end_pos;

    // A ZIP64 locator sits directly before the classic end record. Without its signature there,
    // the classic values stand.
    if (end_pos >= kZip64LocatorSize) {
        unsigned char locator[kZip64LocatorSize];
        VORPA_TRY(read_exact_at(file, end_pos - kZip64LocatorSize, locator, sizeof locator));
        if (le32(locator) == kZip64LocatorSig) {
            std::uint32_t zip64_disk = le32(locator + 4);
            std::uint64_t zip64_offset = le64(locator + 8);
            std::uint32_t disks = le32(locator + 16);
            if (zip64_disk != 0 || disks > 1) return fail("不支持分卷ZIP");
            // The ZIP64 record must lie wholly before the locator. Comparing by subtraction keeps
            // a huge offset from wrapping round, and the second difference is valid only because
            // the first test has passed.
            if (zip64_offset > end_pos - kZip64LocatorSize || end_pos - kZip64LocatorSize - zip64_offset < kZip64EndSize)
                return fail("ZIP64目录结尾位置无效");
            unsigned char z[kZip64EndSize];
            VORPA_TRY(read_exact_at(file, zip64_offset, z, sizeof z));
            if (le32(z) != kZip64EndSig) return fail("ZIP64目录结尾位置无效");
            end.disk = le32(z + 16);
            end.directory_disk = le32(z + 20);
            end.disk_entries = le64(z + 24);
            end.total_entries = le64(z + 32);
            end.directory_size = le64(z + 40);
            end.directory_offset = le64(z + 48);
            // The directory must now end before the ZIP64 record, which comes earlier in the file
            // than the classic one.
            end.limit = zip64_offset;
        }
    }
    if (end.disk != 0 || end.directory_disk != 0 || end.disk_entries != end.total_entries) return fail("不支持分卷ZIP");
    // The sum of offset and size could overflow with 64-bit values, so the size is compared with
    // the room that remains after the offset.
    if (end.directory_offset > end.limit || end.directory_size > end.limit - end.directory_offset)
        return fail("ZIP中央目录位置无效");
    // An entry takes at least 46 bytes, so a directory of 460 bytes holds at most 10. This ties
    // the loop in read_directory to bytes that can exist in the file.
    if (end.total_entries > end.directory_size / kCentralHeaderSize) return fail("ZIP中央目录条目数无效");
    return end;
}

std::string decode_name(std::string_view raw, bool utf8) {
    if (!utf8) return decode_cp437(raw);
    return utf8_lossy(raw);
}

// The ZIP64 extended information: only the fields whose classic value is saturated, in order.
Status apply_zip64_extra(ZipEntryInfo& entry, std::uint32_t& disk_start, const unsigned char* extra, std::size_t size,
                         bool need_usize, bool need_csize, bool need_offset, bool need_disk) {
    // The extra data is a chain of blocks, each with a 2-byte id, a 2-byte length and its content.
    // Blocks with other ids are stepped over, and a rest of fewer than 4 bytes is ignored.
    while (size >= 4) {
        std::uint16_t id = le16(extra);
        std::uint16_t length = le16(extra + 2);
        if (length > size - 4) return fail("ZIP条目扩展字段损坏");
        if (id == 0x0001) {
            const unsigned char* p = extra + 4;
            std::size_t left = length;
            auto take64 = [&](std::uint64_t& field) -> Status {
                if (left < 8) return fail("ZIP64扩展字段过短");
                field = le64(p);
                p += 8;
                left -= 8;
                return {};
            };
            // The order of these calls is the layout of the block, and a value that is not
            // saturated takes no space in it. With only the compressed size and the offset needed,
            // bytes 0 to 7 are the size and bytes 8 to 15 the offset.
            if (need_usize) VORPA_TRY(take64(entry.uncompressed_size));
            if (need_csize) VORPA_TRY(take64(entry.compressed_size));
            if (need_offset) VORPA_TRY(take64(entry.local_header_offset));
            if (need_disk) {
                if (left < 4) return fail("ZIP64扩展字段过短");
                disk_start = le32(p);
            }
            return {};
        }
        extra += 4 + length;
        size -= 4 + length;
    }
    // A saturated value is only a placeholder, so without a ZIP64 block the real one is unknown
    // and the entry is refused.
    if (need_usize || need_csize || need_offset || need_disk) return fail("ZIP64扩展字段缺失");
    return {};
}

Result<std::vector<ZipEntryInfo>> read_directory(platform::File& file, const EndRecord& end) {
    std::vector<ZipEntryInfo> entries;
    // The cap keeps the declared count from deciding the first allocation; a longer list grows as
    // entries are really read.
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end.total_entries, 65536)));
    Cursor cursor(file, end.directory_offset, end.directory_offset + end.directory_size);
    std::vector<unsigned char> variable;
    for (std::uint64_t i = 0; i < end.total_entries; ++i) {
        unsigned char h[kCentralHeaderSize];
        VORPA_TRY(cursor.read(h, sizeof h));
        if (le32(h) != kCentralHeaderSig) return fail("ZIP中央目录损坏（条目签名无效）");
        ZipEntryInfo entry;
        // The upper byte of this field names the host system, the lower one the format version.
        unsigned host = le16(h + 4) >> 8;
        entry.flags = le16(h + 8);
        entry.method = le16(h + 10);
        entry.crc32 = le32(h + 16);
        std::uint32_t csize = le32(h + 20);
        std::uint32_t usize = le32(h + 24);
        std::size_t name_size = le16(h + 28);
        std::size_t extra_size = le16(h + 30);
        std::size_t comment_size = le16(h + 32);
        // Held in 32 bits, although the classic field has 16, because the ZIP64 block may replace
        // it with a 4-byte value.
        std::uint32_t disk_start = le16(h + 34);
        std::uint32_t external = le32(h + 38);
        std::uint32_t offset = le32(h + 42);
        entry.compressed_size = csize;
        entry.uncompressed_size = usize;
        entry.local_header_offset = offset;

        // Name, extra data and comment follow each other and are read together. The comment is not
        // used, but it must be consumed for the cursor to reach the next header.
        variable.resize(name_size + extra_size + comment_size);
        VORPA_TRY(cursor.read(variable.data(), variable.size()));
        std::string_view raw_name(reinterpret_cast<const char*>(variable.data()), name_size);
        // Flag bit 0x0800 marks the name as UTF-8; without it the name is taken as code page 437.
        entry.name = decode_name(raw_name, (entry.flags & 0x0800u) != 0);
        VORPA_TRY(apply_zip64_extra(entry, disk_start, variable.data() + name_size, extra_size, usize == 0xFFFFFFFFu,
                                    csize == 0xFFFFFFFFu, offset == 0xFFFFFFFFu, disk_start == 0xFFFFu));
        // This has to wait for the ZIP64 data, since 0xFFFF there stands for a value that is only
        // known afterwards.
        if (disk_start != 0) return fail("不支持分卷ZIP");
        entry.host_system = static_cast<std::uint8_t>(host);
        entry.external_attributes = external;
        // Unix hosts keep the file mode in the upper 16 bits: 0x81A40000 gives 0x81A4, octal
        // 100644, a regular file with mode 644.
        if (host == kUnixHost) entry.unix_mode = external >> 16;
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

std::string zip_error_context(std::string_view context, std::string_view error) {
    return fmt::format("{}: {}", context, error);
}

std::string decode_cp437(std::string_view bytes) {
    std::u32string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        auto b = static_cast<unsigned char>(c);
        // ASCII bytes keep their value and the upper half indexes the table from 0, so byte 0x81
        // takes entry 1, U+00FC.
        text.push_back(b < 0x80 ? char32_t(b) : char32_t(kCp437High[b - 0x80]));
    }
    return encode_utf8(text);
}

Result<ZipArchive> ZipArchive::open(platform::File file) {
    ZipArchive archive;
    // The file lives on the heap so that its address survives a move of the archive; entry readers
    // point to it.
    archive.file_ = std::make_unique<platform::File>(std::move(file));
    auto info = archive.file_->info();
    if (!info) return fail(file_error(info.error()));
    archive.file_size_ = info->size;
    VORPA_ASSIGN_OR_RETURN(EndRecord end, read_end_record(*archive.file_, archive.file_size_));
    VORPA_ASSIGN_OR_RETURN(archive.entries_, read_directory(*archive.file_, end));
    return archive;
}

Result<ZipEntryReader> ZipArchive::open_entry(std::size_t index, ZipEntryBound bound) const {
    const platform::File& file = *file_;
    if (index >= entries_.size()) return fail(fmt::format("ZIP条目序号超出范围: {}", index));
    const ZipEntryInfo& entry = entries_[index];
    if (entry.encrypted()) return fail(fmt::format("不支持加密的ZIP条目: {}", entry.name));
    if (entry.method != kMethodStored && entry.method != kMethodDeflate)
        return fail(fmt::format("不支持的压缩方法 {}: {}", entry.method, entry.name));
    // Without the size bound, the compressed range alone decides how much is read, so a mismatch
    // is let through.
    if (bound == ZipEntryBound::DeclaredSize && entry.method == kMethodStored &&
        entry.compressed_size != entry.uncompressed_size)
        return fail(fmt::format("存储条目的大小不一致: {}", entry.name));
    if (entry.local_header_offset > file_size_ || file_size_ - entry.local_header_offset < kLocalHeaderSize)
        return fail(fmt::format("ZIP条目头位置无效: {}", entry.name));
    unsigned char h[kLocalHeaderSize];
    VORPA_TRY(read_exact_at(file, entry.local_header_offset, h, sizeof h));
    if (le32(h) != kLocalHeaderSig) return fail(fmt::format("ZIP条目头损坏: {}", entry.name));
    // The name and extra lengths come from the local header, as they may differ from those in the
    // central directory. A header at 1000 with a name of 8 and extra data of 4 bytes puts the data
    // at 1000 + 30 + 8 + 4 = 1042.
    std::uint64_t data_offset = entry.local_header_offset + kLocalHeaderSize + le16(h + 26) + le16(h + 28);
    if (data_offset > file_size_ || entry.compressed_size > file_size_ - data_offset)
        return fail(fmt::format("ZIP条目数据越过文件结尾: {}", entry.name));
    return ZipEntryReader(&file, &entry, data_offset, bound);
}

// Ends the use of the archive: readers opened before point to what is released here, and
// open_entry needs file_, so neither may be used afterwards.
platform::File ZipArchive::release_file() && {
    platform::File file = std::move(*file_);
    file_.reset();
    entries_.clear();
    return file;
}

// zlib's state points back to its z_stream, so the stream must not change its address; on the
// heap, a move of the reader moves only the pointer. Zeroing the stream selects zlib's own
// allocator and lets inflateEnd run harmlessly after a failed initialisation.
struct ZipEntryReader::Inflater {
    z_stream stream{};
    bool ended = false;
    std::vector<unsigned char> input;

    Inflater() : input(kInputBufferSize) {}
    ~Inflater() { inflateEnd(&stream); }
};

// A constructor has no Status to return, so a failed zlib set-up is left in error_ for the first
// read to report.
ZipEntryReader::ZipEntryReader(const platform::File* file, const ZipEntryInfo* info, std::uint64_t data_offset,
                               ZipEntryBound bound)
    : file_(file), info_(info), data_offset_(data_offset), bound_(bound), crc_(::crc32(0L, Z_NULL, 0)) {
    if (info->method == kMethodDeflate) {
        inflater_ = std::make_unique<Inflater>();
        // Raw deflate: the entry data carries no zlib header.
        if (inflateInit2(&inflater_->stream, -MAX_WBITS) != Z_OK) error_ = "无法初始化解压";
    }
}

// These are defined here because destroying or moving the unique_ptr needs the complete Inflater.
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

// Makes a failure final: read returns the kept message from then on instead of going on from a
// half-advanced stream.
Unexpected<std::string> ZipEntryReader::stop(std::string message) {
    error_ = message;
    return fail(std::move(message));
}

Result<std::size_t> ZipEntryReader::read(void* buffer, std::size_t size) {
    if (error_) return fail(*error_);
    // A size of 0 returns before the end checks, so only a 0 for a non-empty buffer means that the
    // data was complete and its CRC matched.
    if (finished_ || size == 0) return std::size_t{0};
    auto* out = static_cast<unsigned char*>(buffer);
    if (bound_ == ZipEntryBound::DeclaredSize) {
        // The end is verified by the read after the last byte, not by the one that delivers it. A
        // caller that stops at the declared size has therefore not had the CRC checked and must
        // read once more, until it gets 0.
        if (produced_ == info_->uncompressed_size) {
            VORPA_TRY(verify_end());
            return std::size_t{0};
        }
        // Never hand out more than the directory declared.
        size = static_cast<std::size_t>(std::min<std::uint64_t>(size, info_->uncompressed_size - produced_));
    }
    auto got = info_->method == kMethodStored ? read_stored(out, size) : read_deflated(out, size);
    if (!got) return got;
    if (*got == 0) {
        // Only without the size bound: the entry's data ended.
        VORPA_TRY(check_crc());
        return std::size_t{0};
    }
    // The CRC covers the uncompressed bytes. crc32_z takes a size_t length, so a large block needs
    // no splitting.
    crc_ = ::crc32_z(crc_, out, *got);
    produced_ += *got;
    return got;
}

// Goes through read, so the size and CRC checks run as for a normal reader. The result counts the
// bytes that were still unread, not the whole entry.
Result<std::uint64_t> ZipEntryReader::skip_to_end() {
    std::vector<unsigned char> buffer(8192);
    std::uint64_t total = 0;
    for (;;) {
        VORPA_ASSIGN_OR_RETURN(std::size_t n, read(buffer.data(), buffer.size()));
        if (n == 0) return total;
        total += n;
    }
}

Result<std::size_t> ZipEntryReader::read_stored(unsigned char* out, std::size_t size) {
    // The stored data is the entry's compressed range (equal to the declared size when bound).
    std::uint64_t left = info_->compressed_size - produced_;
    if (left == 0) return std::size_t{0};
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, left));
    // A short read is passed on as it is; read adds the real count to produced_, and the next call
    // continues from there.
    auto n = file_->read_at(data_offset_ + produced_, out, size);
    if (!n) return stop(file_error(n.error()));
    // open_entry found the range within the file, so no data here means that the file has become
    // shorter since.
    if (*n == 0) return stop(fmt::format("ZIP条目数据被截断: {}", info_->name));
    return *n;
}

// Overwrites the whole input buffer, so it may run only when zlib has used up the previous chunk.
// input_read_ counts bytes fetched from the file, not bytes already inflated.
Status ZipEntryReader::fill_input() {
    z_stream& z = inflater_->stream;
    std::uint64_t left = info_->compressed_size - input_read_;
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, inflater_->input.size()));
    if (auto s = read_exact_at(*file_, data_offset_ + input_read_, inflater_->input.data(), chunk); !s)
        return stop(s.error());
    input_read_ += chunk;
    z.next_in = inflater_->input.data();
    z.avail_in = static_cast<uInt>(chunk);
    return {};
}

// One inflate step into the stream's current output window. Z_BUF_ERROR only means no
// progress was possible: with the entry's compressed bytes all used up, the data is cut short.
Status ZipEntryReader::inflate_step() {
    z_stream& z = inflater_->stream;
    // When all compressed bytes have been fetched, inflate is still called with no new input, as
    // it may hold output that did not fit before.
    if (z.avail_in == 0 && input_read_ < info_->compressed_size) VORPA_TRY(fill_input());
    int rc = inflate(&z, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
        inflater_->ended = true;
        return {};
    }
    if (rc == Z_OK) return {};
    if (rc == Z_BUF_ERROR) {
        if (z.avail_in == 0 && input_read_ == info_->compressed_size)
            return stop(fmt::format("压缩数据被截断: {}", info_->name));
        return {};
    }
    // zlib leaves msg null for some errors, hence the fallback word.
    return stop(fmt::format("压缩数据损坏: {}: {}", info_->name, z.msg ? z.msg : "inflate"));
}

Result<std::size_t> ZipEntryReader::read_deflated(unsigned char* out, std::size_t size) {
    z_stream& z = inflater_->stream;
    // zlib counts in uInt, so a larger request is cut down and simply returns fewer bytes.
    uInt want = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    // The window is set once, and the loop repeats while it is untouched, because a step may
    // consume input, such as a block header, without producing anything. With want = 8192 and 8092
    // left afterwards, 100 bytes were produced.
    z.next_out = out;
    z.avail_out = want;
    while (z.avail_out == want && !inflater_->ended) VORPA_TRY(inflate_step());
    std::size_t got = want - z.avail_out;
    // Bound by the declared size, the stream must not end before it.
    if (got == 0 && bound_ == ZipEntryBound::DeclaredSize)
        return stop(fmt::format("解压后的大小与目录不符: {}", info_->name));
    // Without the size bound, 0 means that the stream has ended, and read goes on to the CRC.
    return got;
}

// At the declared size: the stream must end here (no byte more), and the CRC must match.
Status ZipEntryReader::verify_end() {
    if (inflater_) {
        z_stream& z = inflater_->stream;
        unsigned char probe = 0;
        // All declared bytes can be out before zlib has seen the end mark of the stream. The
        // one-byte window lets it go on to that mark, and a byte landing in the window proves that
        // the stream is longer than declared.
        while (!inflater_->ended) {
            z.next_out = &probe;
            z.avail_out = 1;
            VORPA_TRY(inflate_step());
            if (z.avail_out == 0) return stop(fmt::format("解压后的大小超过目录中的大小: {}", info_->name));
        }
    }
    return check_crc();
}

Status ZipEntryReader::check_crc() {
    if (static_cast<std::uint32_t>(crc_) != info_->crc32) return stop(fmt::format("CRC校验失败: {}", info_->name));
    // Set only after a match; later reads then return 0 without checking again.
    finished_ = true;
    return {};
}

}  // namespace vorpa::zip
