#pragma once
// The one route and attempt loop of every download, and the manifest fetch built on it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/manifest.h"
#include "core/result.h"
#include "core/url.h"
#include "release/https_clients.h"
#include "release/stream_download.h"

namespace vorpa::release {

inline constexpr std::chrono::milliseconds kRetryWait{500};
inline constexpr std::uint64_t kManifestCap = 4 * 1024 * 1024;

// Tries the routes of the clients in order, at most two attempts each: a request failure that
// allows it is retried once on the same route after a wait, else switched to the next route.
// The check is called before every attempt, in every 100 ms of a wait, and by each attempt.
// On success the route is remembered for the task's later downloads.
DownloadResult download_over_routes(HttpsClientSet& clients, const Url& url, NetworkOperation operation,
                                    std::optional<std::uint64_t> cap, const DownloadCheck& check, DownloadSink& sink);

// The task's cancel check: success to go on, or the message that ends the task.
using CancelCheck = std::function<Status()>;

// The validated release manifest: from the primary endpoint, or from the static mirror when the
// primary failed in a way the mirror may not share.
Result<Manifest> fetch_release_manifest(HttpsClientSet& clients, const Url& primary, const Url& mirror,
                                        const CancelCheck& cancel_check);

}  // namespace vorpa::release
