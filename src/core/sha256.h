#pragma once
// SHA-256 digests, written as 64 lower-case hexadecimal characters.
#include <memory>
#include <string>
#include <string_view>

namespace vorpa {

// An incremental SHA-256 digest.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(std::string_view data) { update(data.data(), data.size()); }
    // The digest of everything added so far as lower-case hexadecimal; the digest is spent.
    std::string finish_hex();

private:
    struct State;
    std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view data);

// Lower-case hexadecimal of raw bytes.
std::string to_hex_lower(const unsigned char* data, std::size_t size);

}  // namespace vorpa
