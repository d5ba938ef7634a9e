#pragma once
// Absolute URLs parsed the way browsers parse them (the WHATWG URL Standard), as far as the
// installer needs: special schemes with hosts, IPv4 and IPv6 hosts, ports, dot segments,
// percent-encoding of paths, queries and fragments, and resolution against a base URL.
// Internationalised host names are kept as lower-cased UTF-8 (the transport converts them).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorpa {

struct Url {
    std::string scheme;             // lower case, without ":"
    std::string username;           // percent-encoded; empty when absent
    std::string password;           // percent-encoded; empty when absent
    std::optional<std::string> host;  // lower-case domain, dotted IPv4, or "[...]" IPv6
    std::optional<std::uint16_t> port;  // absent for the scheme's default port
    std::string path;               // "/"-rooted for special schemes; the opaque text otherwise
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"; present (maybe empty) after a "#"

    bool has_credentials() const { return !username.empty() || !password.empty(); }
    // The serialised URL.
    std::string href() const;
};

// Parses an absolute URL, or a relative reference against base when one is given.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

bool is_special_scheme(std::string_view scheme);

}  // namespace vorpa
