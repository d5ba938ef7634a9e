#pragma once
// What both systems' HTTPS transports share: the response fields they read the same way, the
// size of an anchor file, and the test hooks that make a client or a transfer fail to set up.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorpa::release {

// The size a PEM file of trust anchors may reasonably have.
inline constexpr std::uint64_t kMaxAnchorFileBytes = 16 * 1024 * 1024;

// A Content-Length value (surrounding blanks allowed); nothing for anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

bool is_redirect_status(long status);

// The caps of a response's head, libcurl's own, which the Linux transport gets from its library
// and the Windows transport applies itself: one header line at most 100 KiB, the head (status
// line and header lines with their line ends) at most 300 KiB. A head beyond them ends the
// request as a failure of its own kind (code 209).
inline constexpr std::size_t kMaxResponseHeaderLineBytes = 100 * 1024;
inline constexpr std::size_t kMaxResponseHeadBytes = 300 * 1024;

// Whether a head, as its lines ending in "\r\n" (units of text counted as bytes), keeps within
// the caps.
template <class Char>
bool response_head_within_caps(std::basic_string_view<Char> head) {
    if (head.size() > kMaxResponseHeadBytes) return false;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find(Char('\n'), start);
        end = end == std::basic_string_view<Char>::npos ? head.size() : end + 1;
        if (end - start > kMaxResponseHeaderLineBytes) return false;
        start = end;
    }
    return true;
}

// True, once per count set by fail_next_client_builds / fail_next_transfer_setups, when the
// next build or set-up is to fail.
bool take_client_build_failure();
bool take_transfer_setup_failure();

}  // namespace vorpa::release
