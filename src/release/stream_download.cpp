/*
 * Runs one GET and turns its outcome into a byte count with a SHA-256, or into a DownloadError
 * that says whether to retry or switch routes. stream_download hands a StreamEvents to the
 * transport, whose callbacks ask the caller's check, enforce the cap, then pass accepted chunks to
 * the hash and the sink. A callback that returns false has stored its error first, and
 * stream_download relies on that when the transfer comes back as stopped.
 */
#include "release/stream_download.h"

#include <fmt/format.h>

#include "core/sha256.h"
#include "platform/install_log.h"

namespace vorpa::release {
namespace {

class StreamEvents final : public TransferEvents {
public:
    StreamEvents(const DownloadCheck& check, NetworkOperation operation, std::string_view route_label,
                 std::optional<std::uint64_t> cap, DownloadSink& sink)
        : check_(check), operation_(operation), route_label_(route_label), cap_(cap), sink_(sink) {}

    bool on_tick() override { return checked(body_started_ ? count_ : 0); }

    bool on_response(const ResponseHead& head) override {
        if (!checked(0)) return false;
        if (head.status >= 400 && head.status <= 599) {
            log_diagnostic_code(format_network_error_code(operation_, route_label_, fmt::format("H{}", head.status)));
            error_ = DownloadError{DOWNLOAD_ERROR_STATUS, false, false, head.status,
                                   fmt::format("下载服务返回 HTTP {}", head.status)};
            return false;
        }
        // Refuses by the declared length before a byte is stored; a length equal to the cap
        // passes. With no declared length, the running count in on_body enforces the cap.
        if (cap_ && head.content_length && *head.content_length > *cap_) {
            error_ = DownloadError::local(kOverCapMessage);
            return false;
        }
        body_started_ = true;
        return true;
    }

    bool on_body(std::string_view chunk) override {
        if (!checked(count_)) return false;
        // Written as a subtraction because count_ + chunk.size() could wrap to a small number and
        // pass the cap.
        if (chunk.size() > UINT64_MAX - count_) {
            error_ = DownloadError::local(kSizeOverflowMessage);
            return false;
        }
        count_ += chunk.size();
        // Checked before hashing and writing, so the chunk that crosses the cap never reaches the
        // sink: with a cap of 100 and 80 bytes received, a chunk of 30 makes 110 and the sink
        // keeps 80.
        if (cap_ && count_ > *cap_) {
            error_ = DownloadError::local(kOverCapMessage);
            return false;
        }
        digest_.update(chunk);
        if (auto written = sink_.write(chunk); !written) {
            error_ = DownloadError::local(std::move(written).error());
            return false;
        }
        return true;
    }

    bool checked(std::uint64_t received) {
        if (auto checked = check_(received); !checked) {
            error_ = DownloadError::local(std::move(checked).error());
            return false;
        }
        return true;
    }

    std::uint64_t count() const { return count_; }
    bool body_started() const { return body_started_; }
    std::optional<DownloadError>& error() { return error_; }
    std::string finish_digest() { return digest_.finish_hex(); }

private:
    // References and a view, so the caller's check, label and sink must outlive the transfer.
    const DownloadCheck& check_;
    NetworkOperation operation_;
    std::string_view route_label_;
    std::optional<std::uint64_t> cap_;
    DownloadSink& sink_;
    Sha256 digest_;
    std::uint64_t count_ = 0;
    bool body_started_ = false;
    std::optional<DownloadError> error_;
};

}  // namespace

std::string_view network_operation_label(NetworkOperation operation) {
    static constexpr std::string_view kLabels[] = {"M1", "M2", "P1", "R1"};
    // Indexed by the enum's value, so the labels must stay in the enum's order.
    return kLabels[static_cast<std::uint8_t>(operation)];
}

Status DownloadSink::write(std::string_view chunk) {
    // The factories set one of the two pointers, so no buffer means there is a file.
    if (buffer_) {
        buffer_->append(chunk);
        return {};
    }
    auto written = file_->write_all(chunk);
    if (!written) return fail(fmt::format("保存下载内容失败 {}", written.error().text()));
    return {};
}

void log_diagnostic_code(std::string_view code) { platform::append_install_log(fmt::format("诊断码: {}", code)); }

std::string format_network_error_code(NetworkOperation operation, std::string_view route_label, std::string_view code) {
    return fmt::format("E-NET-{}-{}-{}", network_operation_label(operation), route_label, code);
}

// The first match wins, so the order matters when several causes are set: a refused connection to
// a proxy carries both kCauseRefused and kCauseProxy and gives "206", not "204".
std::string classify_network_error(const TransportFailure& error, bool body_phase) {
    if (body_phase) return error.timeout ? "301" : "302";
    if (error.redirect_refused) return "207";
    if (error.timeout) return "201";
    if (error.causes & kCauseProxy) return "206";
    if (error.causes & kCauseTls) return "203";
    if (error.causes & kCauseResolve) return "202";
    if (error.causes & kCauseRefused) return "204";
    if (error.causes & kCauseReset) return "205";
    return "209";
}

DownloadResult stream_download(HttpsTransfer& request, const DownloadCheck& check, NetworkOperation operation,
                               std::string_view route_label, std::optional<std::uint64_t> cap, DownloadSink& sink) {
    StreamEvents events(check, operation, route_label, cap, sink);
    TransferOutcome outcome = request.run(events, DOWNLOAD_TICK);
    switch (outcome.end) {
        case TransferEnd::Stopped:
            return fail(std::move(*events.error()));
        case TransferEnd::Complete: {
            // Asks once more after the final byte, so that a cancel arriving then still wins over
            // a finished download.
            if (!events.checked(events.count())) return fail(std::move(*events.error()));
            return DownloadSummary{events.count(), events.finish_digest()};
        }
        case TransferEnd::Failed:
            break;
    }
    bool body = outcome.body_phase && events.body_started();
    // The wait ended: the check comes first, before the failure is looked at.
    if (!events.checked(body ? events.count() : 0)) return fail(std::move(*events.error()));
    const TransportFailure& failure = outcome.failure;
    log_diagnostic_code(format_network_error_code(operation, route_label, classify_network_error(failure, body)));
    // Neither retry flag is set here: the sink may already hold part of the body, and a second
    // attempt would append to it.
    if (body) {
        return fail(DownloadError{DOWNLOAD_ERROR_BODY, false, false, 0,
                                  failure.timeout ? kBodyTimeoutMessage : kBodyFailedMessage});
    }
    DownloadError error{DOWNLOAD_ERROR_REQUEST, false, false, 0, failure.timeout ? kTimeoutMessage : kConnectFailedMessage};
    // A timeout rules out this route but may switch to the next; a refused redirect allows
    // neither; a reset connection allows both.
    error.retry_same_route = !failure.timeout && !failure.redirect_refused;
    error.switch_route = !failure.redirect_refused;
    return fail(std::move(error));
}

}  // namespace vorpa::release
