// What the scripted test servers share on every system: the responses' shorthands, the
// request's header lookup and the generated bodies.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/sha256.h"
#include "support/test_server.h"

namespace vorpa::test {
namespace {

constexpr std::size_t kBlockSize = 1 << 20;

// Built once, at first use, by a xorshift generator from a fixed seed, so the bytes are the same
// in each run. The seed must not be zero, as the shifts and XORs would then yield zeros for ever.
const std::string& generated_block() {
    static const std::string block = [] {
        std::string b(kBlockSize, '\0');
        std::uint64_t x = 0x9E3779B97F4A7C15ull;
        // The block size is a multiple of 8, so the last copy ends exactly at the block's end.
        for (std::size_t i = 0; i < b.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&b[i], &x, 8);
        }
        return b;
    }();
    return block;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

ScriptedResponse ScriptedResponse::ok(std::string body) {
    ScriptedResponse r;
    r.body = std::move(body);
    return r;
}

ScriptedResponse ScriptedResponse::with_status(int status, std::string body) {
    ScriptedResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
    ScriptedResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    r.body = "redirect";
    return r;
}

// The first header of that name wins, whatever its case: "content-length" finds "Content-Length".
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return std::nullopt;
}

// The body is the block repeated without end, and `offset` counts from its start. Offset 1048570
// with size 10 takes the block's last 6 bytes, then its first 4.
std::string generated_body_bytes(std::uint64_t offset, std::size_t size) {
    const std::string& block = generated_block();
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        std::size_t at = static_cast<std::size_t>((offset + out.size()) % kBlockSize);
        out.append(block, at, std::min(size - out.size(), kBlockSize - at));
    }
    return out;
}

// Hashes what generated_body_bytes(0, size) would return, block by block, so a large size needs no
// memory of its own.
std::string generated_body_sha256(std::uint64_t size) {
    const std::string& block = generated_block();
    Sha256 digest;
    for (std::uint64_t done = 0; done < size;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - done));
        digest.update(block.data(), n);
        done += n;
    }
    return digest.finish_hex();
}

}  // namespace vorpa::test
