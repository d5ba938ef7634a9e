#pragma once
// A tiny ZIP writer for tests: real archives, including the damaged and hostile ones that no
// archiver would write (wrong CRC, lying sizes, truncated deflate data, foreign methods).
// Header-only; users link zlib (the transaction library brings it).
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/little_endian.h"

namespace vorpa::test {

struct ZipTestEntry {
    std::string name;  // stored bytes as given
    std::string data;
    std::uint16_t method = 8;  // 0 stored, 8 deflate, anything else written as stored bytes
    bool utf8 = true;          // general-purpose flag bit 11
    std::uint16_t extra_flags = 0;          // e.g. 1 (encrypted)
    std::optional<std::uint32_t> unix_mode;  // made on Unix with this mode; else made on MS-DOS
    std::uint32_t dos_attributes = 0;
    bool zip64 = false;  // sizes and offset through the ZIP64 extra field
    std::optional<std::uint32_t> crc;             // a wrong CRC
    std::optional<std::uint64_t> declared_size;   // a lying uncompressed size
    std::optional<std::string> compressed;        // raw data as written (e.g. cut short)
};

struct ZipTestOptions {
    bool zip64_end = false;  // ZIP64 end record and locator, classic fields saturated
    std::uint16_t disk = 0;  // a disk number other than 0 makes it a multi-disk archive
    std::string comment;
    std::string trailing;  // bytes after the end record
};

inline std::string deflate_raw(const std::string& data, int level = 6) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    return out;
}

inline std::uint32_t crc32_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        ::crc32_z(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

namespace zip_detail {
inline void put16(std::string& s, std::uint64_t v) { s += le_bytes(v, 2); }
inline void put32(std::string& s, std::uint64_t v) { s += le_bytes(v, 4); }
inline void put64(std::string& s, std::uint64_t v) { s += le_bytes(v, 8); }
}  // namespace zip_detail

inline std::string build_zip(const std::vector<ZipTestEntry>& entries, const ZipTestOptions& options = {}) {
    using namespace zip_detail;
    std::string out;
    std::string central;
    for (const ZipTestEntry& e : entries) {
        std::string packed = e.compressed ? *e.compressed : (e.method == 8 ? deflate_raw(e.data) : e.data);
        std::uint32_t crc = e.crc ? *e.crc : crc32_of(e.data);
        std::uint64_t usize = e.declared_size ? *e.declared_size : e.data.size();
        std::uint64_t csize = packed.size();
        std::uint64_t offset = out.size();
        std::uint16_t flags = static_cast<std::uint16_t>((e.utf8 ? 0x0800 : 0) | e.extra_flags);
        std::uint16_t needed = e.zip64 ? 45 : 20;
        // The fields that the local header and the directory entry share, from the version
        // needed to the name length (modification time and date fixed, 1980-01-01 00:00).
        auto put_shared_fields = [&](std::string& header) {
            put16(header, needed);
            put16(header, flags);
            put16(header, e.method);
            put16(header, 0);
            put16(header, 0x21);
            put32(header, crc);
            put32(header, e.zip64 ? 0xFFFFFFFFu : csize);
            put32(header, e.zip64 ? 0xFFFFFFFFu : usize);
            put16(header, e.name.size());
        };

        std::string local_extra;
        if (e.zip64) {
            put16(local_extra, 1);
            put16(local_extra, 16);
            put64(local_extra, usize);
            put64(local_extra, csize);
        }
        put32(out, 0x04034b50);
        put_shared_fields(out);
        put16(out, local_extra.size());
        out += e.name;
        out += local_extra;
        out += packed;

        std::string extra;
        if (e.zip64) {
            put16(extra, 1);
            put16(extra, 24);
            put64(extra, usize);
            put64(extra, csize);
            put64(extra, offset);
        }
        std::uint16_t host = e.unix_mode ? 3 : 0;
        std::uint32_t external = e.unix_mode ? (*e.unix_mode << 16) | e.dos_attributes : e.dos_attributes;
        put32(central, 0x02014b50);
        put16(central, (host << 8) | 45);
        put_shared_fields(central);
        put16(central, extra.size());
        put16(central, 0);
        put16(central, options.disk);
        put16(central, 0);
        put32(central, external);
        put32(central, e.zip64 ? 0xFFFFFFFFu : offset);
        central += e.name;
        central += extra;
    }
    std::uint64_t cd_offset = out.size();
    out += central;
    if (options.zip64_end) {
        std::uint64_t zip64_end = out.size();
        put32(out, 0x06064b50);
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, options.disk);
        put32(out, options.disk);
        put64(out, entries.size());
        put64(out, entries.size());
        put64(out, central.size());
        put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, options.disk);
        put64(out, zip64_end);
        put32(out, options.disk ? options.disk + 1 : 1);
    }
    put32(out, 0x06054b50);
    put16(out, options.zip64_end ? 0xFFFF : options.disk);
    put16(out, options.zip64_end ? 0xFFFF : options.disk);
    put16(out, options.zip64_end ? 0xFFFF : entries.size());
    put16(out, options.zip64_end ? 0xFFFF : entries.size());
    put32(out, options.zip64_end ? 0xFFFFFFFFu : central.size());
    put32(out, options.zip64_end ? 0xFFFFFFFFu : cd_offset);
    put16(out, options.comment.size());
    out += options.comment;
    out += options.trailing;
    return out;
}

}  // namespace vorpa::test
