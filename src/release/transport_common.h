#pragma once
// What both systems' HTTPS transports share: the response fields they read the same way, the
// size of an anchor file, and the test hooks that make a client or a transfer fail to set up.
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorpa::release {

// The size a PEM file of trust anchors may reasonably have.
inline constexpr std::uint64_t kMaxAnchorFileBytes = 16 * 1024 * 1024;

// A Content-Length value (surrounding blanks allowed); nothing for anything else.
std::optional<std::uint64_t> parse_content_length(std::string_view text);

bool is_redirect_status(long status);

// True, once per count set by fail_next_client_builds / fail_next_transfer_setups, when the
// next build or set-up is to fail.
bool take_client_build_failure();
bool take_transfer_setup_failure();

}  // namespace vorpa::release
