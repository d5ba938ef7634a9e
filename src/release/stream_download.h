#pragma once
// One download attempt: one GET streamed into a sink under a size cap with a running SHA-256,
// calling the caller's check at least every tick, every failure turned into a DownloadError and
// every network failure logged with its diagnostic code.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/file.h"
#include "release/http_transport.h"

namespace vorpa::release {

// What a download fetches; each has the label that its diagnostic codes carry.
enum class NetworkOperation : std::uint8_t {
    PrimaryManifest = 0,      // "M1": the manifest from the primary endpoint
    MirrorManifest = 1,       // "M2": the manifest from the static mirror
    ProgramPackage = 2,       // "P1": the program package
    RuntimeBootstrapper = 3,  // "R1": the WebView2 runtime bootstrapper
};
// "M1", "M2", "P1" or "R1".
std::string_view network_operation_label(NetworkOperation operation);

enum DownloadErrorKind : std::uint8_t {
    DOWNLOAD_ERROR_REQUEST = 0,  // the request failed before a response arrived
    DOWNLOAD_ERROR_BODY = 1,     // reading the body failed
    DOWNLOAD_ERROR_STATUS = 2,   // the server answered 400 to 599
    DOWNLOAD_ERROR_LOCAL = 3,    // size cap, overflow, a failed write, or the check refused
};

struct DownloadError {
    DownloadErrorKind kind = DOWNLOAD_ERROR_LOCAL;
    bool retry_same_route = false;  // kind 0 only
    bool switch_route = false;      // kind 0 only
    std::uint16_t status = 0;       // kind 2 only
    std::string message;            // complete, for the user

    static DownloadError local(std::string message) { return DownloadError{DOWNLOAD_ERROR_LOCAL, false, false, 0, std::move(message)}; }
};

struct DownloadSummary {
    std::uint64_t total_bytes = 0;
    std::string sha256_hex;  // lower case
};

using DownloadResult = Result<DownloadSummary, DownloadError>;

// Called with the body bytes received so far (0 while waiting for the response); a failure
// stops the download with its message.
using DownloadCheck = std::function<Status(std::uint64_t received)>;

// Where the body goes: the caller's buffer, or an open file written at its current position
// (never rewound or truncated: a failed attempt leaves what it wrote).
class DownloadSink {
public:
    static DownloadSink memory(std::string& buffer) { return DownloadSink(&buffer, nullptr); }
    static DownloadSink file(platform::File& file) { return DownloadSink(nullptr, &file); }
    // Fails with "保存下载内容失败 {}" and the system error text.
    Status write(std::string_view chunk);

private:
    DownloadSink(std::string* buffer, platform::File* file) : buffer_(buffer), file_(file) {}
    std::string* buffer_;
    platform::File* file_;
};

inline constexpr std::chrono::milliseconds DOWNLOAD_TICK{100};

inline constexpr const char* kTimeoutMessage = "连接或下载超时，请检查网络后重试";
inline constexpr const char* kConnectFailedMessage = "无法连接下载服务，请连接网络后重试";
inline constexpr const char* kBodyTimeoutMessage = "下载超时，请检查网络后重试";
inline constexpr const char* kBodyFailedMessage = "读取下载内容失败";
inline constexpr const char* kOverCapMessage = "下载内容超过清单允许的大小";
inline constexpr const char* kSizeOverflowMessage = "下载大小溢出";

// One attempt with a prepared GET. Network failures are logged as "诊断码: E-NET-...";
// local failures are not logged.
DownloadResult stream_download(HttpsTransfer& request, const DownloadCheck& check, NetworkOperation operation,
                               std::string_view route_label, std::optional<std::uint64_t> cap, DownloadSink& sink);

// "201" .. "209" for the request phase, "301"/"302" for the body phase.
std::string classify_network_error(const TransportFailure& error, bool body_phase);

// "E-NET-{operation}-{route}-{code}".
std::string format_network_error_code(NetworkOperation operation, std::string_view route_label, std::string_view code);

// Writes "诊断码: " and the code to install.log.
void log_diagnostic_code(std::string_view code);

}  // namespace vorpa::release
