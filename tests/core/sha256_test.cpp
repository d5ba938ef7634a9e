#include "core/sha256.h"

#include <gtest/gtest.h>

namespace vorpa {
namespace {

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, IncrementalEqualsOneShot) {
    std::string data(100000, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    Sha256 digest;
    for (std::size_t at = 0; at < data.size(); at += 4093) digest.update(std::string_view(data).substr(at, 4093));
    EXPECT_EQ(digest.finish_hex(), sha256_hex(data));
}

TEST(Sha256, HexIsLowerCase) {
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF, 0x10};
    EXPECT_EQ(to_hex_lower(bytes, 4), "00abff10");
}

}  // namespace
}  // namespace vorpa
