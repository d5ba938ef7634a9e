// The little-endian reads and the PE header reader that the ZIP, version-resource and signature
// readers share: exact values, and nothing read past the end of hostile input.
#include "core/little_endian.h"
#include "core/pe_headers.h"

#include <gtest/gtest.h>

#include <functional>

namespace vorpa {
namespace {

// The values run from 01 to 88, so a wrong byte order or offset shows in the result. The 32-bit
// read at offset 1 takes the bytes 02 03 04 05 and gives 0x05040302, so reads need no alignment.
TEST(LittleEndian, ReadsAndWritesLeastSignificantByteFirst) {
    const std::string bytes("\x01\x02\x03\x04\x05\x06\x07\x88", 8);
    EXPECT_EQ(le16(bytes, 0), 0x0201u);
    EXPECT_EQ(le32(bytes, 1), 0x05040302u);
    EXPECT_EQ(le64(bytes, 0), 0x8807060504030201ull);
    EXPECT_EQ(le16(bytes, 6), 0x8807u);  // a high byte never sign-extends
    EXPECT_EQ(le_bytes(0x8807060504030201ull, 8), bytes);
    // The width, not the value, decides how much is written: two bytes of 0x12345678 are 78 56,
    // and the upper half is dropped.
    EXPECT_EQ(le_bytes(0x12345678u, 2), std::string("\x78\x56", 2));
    std::string out(6, '\0');
    // Writes in place into a string that already has room. The zero bytes at 0 and 5 must survive,
    // which shows that exactly four bytes from offset 1 change.
    put_le(out, 1, 0xA1B2C3D4u, 4);
    EXPECT_EQ(out, std::string("\x00\xD4\xC3\xB2\xA1\x00", 6));
}

// With five bytes, the last offset that holds a whole 16-bit value is 3 (5 - 2), and for a 32-bit
// value it is 1 (5 - 4). One step further gives an empty result instead of a partial value.
TEST(LittleEndian, CheckedReadsStopAtTheEnd) {
    const std::string bytes("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(le16_at(bytes, 3), 0x0504u);
    EXPECT_EQ(le32_at(bytes, 1), 0x05040302u);
    // The largest offset guards against wrapping: 0xFFFFFFFFFFFFFFFF + 2 is 1 in 64 bits, so a
    // bound check that adds first would accept it. The 32-bit case below wraps the same way, to 2.
    for (std::uint64_t at : {4ull, 5ull, 6ull, 0xFFFFFFFFFFFFFFFFull}) EXPECT_FALSE(le16_at(bytes, at)) << at;
    for (std::uint64_t at : {2ull, 5ull, 0xFFFFFFFFFFFFFFFEull}) EXPECT_FALSE(le32_at(bytes, at)) << at;
}

// A PE image with only headers: the stub pointing at 0x80, the file header, and an optional
// header of the given magic listing `count` data directories (each entry i holding address
// 0x1000 * (i + 1) and size i + 1).
std::string pe_image(std::uint16_t magic, std::uint32_t count, std::uint16_t sections = 2) {
    const std::size_t pe = 0x80;
    const std::size_t count_at = magic == 0x20B ? 108 : 92;
    // The directories follow the 4-byte count, 8 bytes each. Five entries give 92 + 4 + 40 = 136
    // bytes for PE32, or 152 for PE32+.
    const std::size_t optional_size = count_at + 4 + 8 * count;
    // The 24 bytes are the 4-byte signature and the 20-byte file header. Fields not set below stay
    // zero.
    std::string image(pe + 24 + optional_size, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put_le(image, 0x3C, pe, 4);
    // The explicit length keeps the two NULs, which belong to the signature.
    image.replace(pe, 4, std::string("PE\0\0", 4));
    put_le(image, pe + 6, sections, 2);
    put_le(image, pe + 20, optional_size, 2);
    const std::size_t optional = pe + 24;
    put_le(image, optional, magic, 2);
    put_le(image, optional + count_at, count, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
        put_le(image, optional + count_at + 4 + 8 * i, 0x1000 * (i + 1), 4);
        put_le(image, optional + count_at + 8 + 8 * i, i + 1, 4);
    }
    return image;
}

TEST(PeHeaders, ReadsTheHeadersOfPe32AndPe32Plus) {
    for (std::uint16_t magic : {std::uint16_t{0x10B}, std::uint16_t{0x20B}}) {
        SCOPED_TRACE(magic);
        const std::string image = pe_image(magic, 5, 3);
        auto headers = read_pe_headers(image);
        ASSERT_TRUE(headers);
        EXPECT_EQ(headers->section_count, 3u);
        EXPECT_EQ(headers->optional_offset, 0x80u + 24);
        // The image ends with its optional header, so the header's end and the file's size agree.
        EXPECT_EQ(headers->optional_end, image.size());
        EXPECT_EQ(headers->checksum_offset, 0x80u + 24 + 64);
        EXPECT_EQ(headers->directory_count, 5u);
        // The first entry lies 4 bytes past the count, at 108 + 4 or 92 + 4.
        const std::size_t first_entry = 0x80 + 24 + (magic == 0x20B ? 112 : 96);
        for (std::uint32_t i = 0; i < 5; ++i) {
            auto directory = headers->directory(i);
            ASSERT_TRUE(directory) << i;
            EXPECT_EQ(directory->address, 0x1000u * (i + 1));
            EXPECT_EQ(directory->size, i + 1);
            EXPECT_EQ(directory->entry_offset, first_entry + 8 * i);
        }
        EXPECT_FALSE(headers->directory(5));  // beyond the stated count
    }
}

TEST(PeHeaders, ADirectoryMustLieInsideTheOptionalHeader) {
    std::string image = pe_image(0x10B, 3);
    // Only the stated count changes. The header is still 92 + 4 + 3 * 8 = 120 bytes long, so entry
    // 3 would start exactly at its end. The headers are still read, and the refusal comes per
    // directory.
    put_le(image, 0x80 + 24 + 92, 16, 4);  // states 16 entries, holds 3
    auto headers = read_pe_headers(image);
    ASSERT_TRUE(headers);
    EXPECT_TRUE(headers->directory(2));
    EXPECT_FALSE(headers->directory(3));
    // In 32 bits 8 * 0xFFFFFFFF wraps to -8, which would point back inside the header.
    EXPECT_FALSE(headers->directory(0xFFFFFFFFu));
}

TEST(PeHeaders, RefusesWhatIsNoPeImage) {
    const std::string good = pe_image(0x20B, 5);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // Each case damages one property of a 304-byte image. The short headers sit one byte under the
    // limit: PE32 directories start at 96, so 95 is refused, and PE32+ directories start at 112,
    // so 111 is.
    const Case cases[] = {
        {"no MZ", [](std::string& s) { s[1] = 'X'; }},
        {"shorter than the stub", [](std::string& s) { s.resize(63); }},
        {"no PE signature", [](std::string& s) { s[0x80 + 2] = 'X'; }},
        {"stub points past the end", [](std::string& s) { put_le(s, 0x3C, s.size() - 10, 4); }},
        {"stub points far past the end", [](std::string& s) { put_le(s, 0x3C, 0xFFFFFFF0u, 4); }},
        {"optional header past the end", [](std::string& s) { s.resize(s.size() - 1); }},
        {"optional header of one byte", [](std::string& s) { put_le(s, 0x80 + 20, 1, 2); }},
        {"unknown magic", [](std::string& s) { put_le(s, 0x80 + 24, 0x107, 2); }},
        {"PE32 magic on a header too short for its directories", [](std::string& s) { put_le(s, 0x80 + 24, 0x10B, 2); put_le(s, 0x80 + 20, 95, 2); }},
        {"ends before its directories", [](std::string& s) { put_le(s, 0x80 + 20, 111, 2); }},
    };
    // The undamaged image must be accepted first, or the refusals below would prove nothing about
    // the damage.
    ASSERT_TRUE(read_pe_headers(good));
    for (const Case& c : cases) {
        std::string image = good;
        c.damage(image);
        EXPECT_FALSE(read_pe_headers(image)) << c.what;
    }
}

TEST(PeHeaders, AFailingReadGivesNoHeaders) {
    const std::string image = pe_image(0x10B, 3);
    // A file that cannot be read past its first n bytes (an I/O error there) has no headers.
    for (std::size_t readable : {std::size_t{0}, std::size_t{64}, std::size_t{0x80 + 24}}) {
        auto headers = read_pe_headers([&](std::uint64_t offset, std::size_t n, std::string& out) {
            // With 0 bytes readable the first read fails. 64 bytes hold the stub but not the
            // signature at 0x80, and 0x80 + 24 bytes end just before the optional header.
            if (offset + n > readable) return false;
            out = image.substr(offset, n);
            return true;
        });
        EXPECT_FALSE(headers) << readable;
    }
}

}  // namespace
}  // namespace vorpa
