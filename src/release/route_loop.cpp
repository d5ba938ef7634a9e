/*
 * Downloads a URL by trying the task's routes in order, and fetches the release manifest from a
 * primary address with a mirror behind it. fetch_release_manifest runs download_over_routes once
 * per address, each time with a separate memory buffer, and parses the body that arrives. The
 * route preference is kept in the client set and outlives the call, so what worked for the
 * manifest is tried first by the next download with the same set. Cancellation is polled through
 * the check between attempts and during the pause.
 */
#include "release/route_loop.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "release/manifest.h"

namespace vorpa::release {
namespace {

using Clock = std::chrono::steady_clock;

// The pause before a second attempt on the same route, still honouring the check.
std::optional<DownloadError> retry_wait(const DownloadCheck& check) {
    auto start = Clock::now();
    while (true) {
        auto elapsed = Clock::now() - start;
        if (elapsed >= kRetryWait) break;
        if (auto checked = check(0); !checked) return DownloadError::local(std::move(checked).error());
        // Sleeping in slices of at most 100 ms lets a cancel end the pause early; the min also
        // cuts the last slice to the time that is left.
        std::this_thread::sleep_for(std::min<Clock::duration>(kRetryWait - elapsed, std::chrono::milliseconds(100)));
    }
    if (auto checked = check(0); !checked) return DownloadError::local(std::move(checked).error());
    return std::nullopt;
}

}  // namespace

DownloadResult download_over_routes(HttpsClientSet& clients, const Url& url, NetworkOperation operation,
                                    std::optional<std::uint64_t> cap, const DownloadCheck& check, DownloadSink& sink) {
    const auto routes = connection_routes(clients);
    const std::string_view op = network_operation_label(operation);
    for (std::size_t index = 0; index < routes.size(); ++index) {
        const ConnectionRoute& route = routes[index];
        // With routes D and P, retryable failures can lead to D, D, P, P: at most four attempts in
        // one call.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            if (auto checked = check(0); !checked) return fail(DownloadError::local(std::move(checked).error()));
            auto request = route.client->prepare_get(url);
            if (!request) return fail(DownloadError::local(kHttpsInitFailed));
            auto result = stream_download(*request, check, operation, route.label, cap, sink);
            request.reset();
            if (result.ok()) {
                // Success at index 1 means the first route failed: with D first and P working,
                // this logs OK-P and the next call starts with P.
                if (index != 0) log_diagnostic_code(fmt::format("I-NET-{}-OK-{}", op, route.label));
                remember_working_route(clients, route.label);
                return result;
            }
            const DownloadError& error = result.error();
            if (error.kind == DOWNLOAD_ERROR_REQUEST && error.retry_same_route && attempt == 1) {
                log_diagnostic_code(fmt::format("I-NET-{}-{}-RT{}", op, route.label, attempt));
                if (auto stop = retry_wait(check)) return fail(std::move(*stop));
                continue;
            }
            // A second retryable failure lands here as well, since the test above needs attempt 1.
            // On the last route there is nowhere to switch to, so its error is returned as it is.
            if (error.kind == DOWNLOAD_ERROR_REQUEST && error.switch_route && index + 1 < routes.size()) {
                log_diagnostic_code(fmt::format("I-NET-{}-SW-{}", op, routes[index + 1].label));
                break;
            }
            return result;
        }
    }
    return fail(DownloadError::local(kConnectFailedMessage));
}

Result<Manifest> fetch_release_manifest(HttpsClientSet& clients, const Url& primary, const Url& mirror,
                                        const CancelCheck& cancel_check) {
    if (auto checked = cancel_check(); !checked) return fail(std::move(checked).error());
    DownloadCheck check = [&](std::uint64_t) { return cancel_check(); };

    std::string primary_body;
    auto primary_sink = DownloadSink::memory(primary_body);
    auto first = download_over_routes(clients, primary, NetworkOperation::PrimaryManifest, kManifestCap, check, primary_sink);
    if (first.ok()) {
        if (auto checked = cancel_check(); !checked) return fail(std::move(checked).error());
        // A body that arrives but fails validation ends the fetch with its error; the mirror is
        // asked only after a failed download.
        return parse_release_manifest(primary_body);
    }
    const DownloadError& error = first.error();
    // A 404 returns its error at once, while a failed request, a broken body, or status 403, 429
    // or 500 upwards goes on to the mirror.
    bool mirror_may_help = error.kind == DOWNLOAD_ERROR_REQUEST || error.kind == DOWNLOAD_ERROR_BODY ||
                           (error.kind == DOWNLOAD_ERROR_STATUS &&
                            (error.status == 403 || error.status == 429 || error.status >= 500));
    if (!mirror_may_help) return fail(error.message);

    log_diagnostic_code(fmt::format("I-NET-{}-FB-{}", network_operation_label(NetworkOperation::PrimaryManifest),
                                    network_operation_label(NetworkOperation::MirrorManifest)));
    if (auto checked = cancel_check(); !checked) return fail(std::move(checked).error());
    std::string mirror_body;
    auto mirror_sink = DownloadSink::memory(mirror_body);
    auto second = download_over_routes(clients, mirror, NetworkOperation::MirrorManifest, kManifestCap, check, mirror_sink);
    if (second.ok()) {
        if (auto checked = cancel_check(); !checked) return fail(std::move(checked).error());
        return parse_release_manifest(mirror_body);
    }
    log_diagnostic_code(fmt::format("I-NET-{}-NA", network_operation_label(NetworkOperation::MirrorManifest)));
    return fail(second.error().message);
}

}  // namespace vorpa::release
