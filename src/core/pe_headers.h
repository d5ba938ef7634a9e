#pragma once
// The headers of a PE image (a Windows program or library) that every reader of one needs: the
// stub's pointer to the PE signature, the file header and the optional header with its data
// directories. The file is hostile: every offset is checked against it before it is used.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorpa {

struct PeDataDirectory {
    std::uint32_t address = 0;       // a relative virtual address (the certificate table: a file offset)
    std::uint32_t size = 0;
    std::uint64_t entry_offset = 0;  // where the directory entry itself lies in the file
};

struct PeHeaders {
    std::uint16_t section_count = 0;
    std::uint64_t optional_offset = 0;  // the optional header in the file
    std::uint64_t optional_end = 0;     // its end, where the section table starts
    std::uint64_t checksum_offset = 0;  // the optional header's CheckSum field
    std::string optional_header;        // its bytes
    std::uint32_t directory_count = 0;  // as the header states it
    std::size_t directories_at = 0;     // the first data directory, within optional_header

    // The data directory at index when the header lists it: within the stated count and
    // within the optional header.
    std::optional<PeDataDirectory> directory(std::uint32_t index) const;
};

// Exactly n bytes at offset, or false (past the end of the file, or a failed read).
using PeByteReader = std::function<bool(std::uint64_t offset, std::size_t n, std::string& out)>;

// None unless the bytes start "MZ", the stub points at "PE\0\0", the optional header fits the
// file, is PE32 or PE32+, and reaches its data directories.
std::optional<PeHeaders> read_pe_headers(const PeByteReader& read);
std::optional<PeHeaders> read_pe_headers(std::string_view image);

}  // namespace vorpa
