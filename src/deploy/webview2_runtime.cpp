/*
 * Finds the highest WebView2 version registered in three registry views and, if it is too old or
 * absent, obtains and runs the bootstrapper. The main path goes from ensure_webview2_runtime
 * through download_and_verify, which yields a locked file handle, to run_bootstrapper, which
 * starts the process from that handle and polls it. The hook is asked before each phase and during
 * the download, and a refusal ends the step. After exit code 0 the registry is read again, so
 * success rests on the registered version and not on the exit code alone.
 */
#include "deploy/webview2_runtime.h"
#include "core/path_text.h"

#include <fmt/format.h>

#include <charconv>
#include <limits>
#include <thread>

#include "core/settings.h"
#include "core/unicode_case.h"
#include "platform/file.h"
#include "platform/install_log.h"
#include "platform/process.h"
#include "release/download_url.h"
#include "release/route_loop.h"
#include "win_trust/installer_signature.h"

namespace vorpa::deploy {
namespace {

// An unsigned decimal that fits 32 bits, with an optional leading "+".
std::optional<std::uint32_t> parse_part(std::string_view part) {
    // Only one plus is dropped: "+110" gives 110, while "++110" fails the digit test below.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // Catches digits that overflow 32 bits: 4294967295 is accepted, 4294967296 is not.
    if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<RuntimeVersion> parse_webview2_version(std::string_view text) {
    const std::string trimmed = trim_white_space(text);
    RuntimeVersion version;
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::size_t dot = trimmed.find('.', start);
        bool last = i == 3;
        // The first three parts must end at a dot and the fourth must not. "110.0.1531" fails at i
        // = 2 because no dot follows, and "1.2.3.4.5" fails at i = 3 because one does.
        if (last != (dot == std::string::npos)) return std::nullopt;  // exactly four parts
        auto part = parse_part(std::string_view(trimmed).substr(start, last ? std::string::npos : dot - start));
        if (!part) return std::nullopt;
        version.parts[i] = *part;
        // On the last pass dot is npos and this wraps to 0, which is harmless because the loop
        // ends there.
        start = dot + 1;
    }
    if (version == RuntimeVersion{}) return std::nullopt;
    return version;
}

namespace {

// The version of one view; a key or value that is missing is no version, any other failure
// (a store that cannot be read) is that failure.
platform::OsResult<std::optional<RuntimeVersion>> query_webview2_version(platform::RegistryHive view) {
    auto key = platform::open_registry_key(view, WEBVIEW2_CLIENT_KEY, platform::RegistryAccess::Read);
    if (!key) {
        // Kept apart from other errors so that check_webview2_runtime_ready can tell an absent
        // runtime from a registry it could not read.
        if (key.error().not_found()) return std::optional<RuntimeVersion>();
        return fail(key.error());
    }
    auto value = key->query_value("pv");
    if (!value) {
        if (value.error().not_found()) return std::optional<RuntimeVersion>();
        return fail(value.error());
    }
    auto text = platform::registry_value_text(*value);
    if (!text) return std::optional<RuntimeVersion>();
    return parse_webview2_version(*text);
}

}  // namespace

std::optional<RuntimeVersion> read_webview2_version(platform::RegistryHive view) {
    auto version = query_webview2_version(view);
    // A read failure and a missing version both come out as none here; callers that need the
    // difference use check_webview2_runtime_ready.
    return version ? *version : std::nullopt;
}

Result<bool> check_webview2_runtime_ready() {
    std::optional<RuntimeVersion> highest;
    for (platform::RegistryHive view : WEBVIEW2_REGISTRY_VIEWS) {
        auto version = query_webview2_version(view);
        // One unreadable view fails the whole check, even if an earlier view already gave a
        // version that is new enough.
        if (!version) return fail(fmt::format("无法读取 WebView2 运行环境登记 {}", version.error().text()));
        // Versions compare numerically part by part, so 110.0.1531.0 beats 109.9.9999.9 whichever
        // view is read first.
        if (*version && (!highest || **version > *highest)) highest = *version;
    }
    return highest && *highest >= WEBVIEW2_MIN_VERSION;
}

// An unreadable registry counts as not ready, so ensure_webview2_runtime goes on to download in
// that case.
bool webview2_runtime_ready() { return check_webview2_runtime_ready().value_or(false); }

WebView2Setup webview2_setup(const Settings& settings) {
    WebView2Setup setup;
    setup.bootstrapper_url = settings.webview2_url;
    setup.anchors.extra_ca_file = settings.extra_ca_file;
    return setup;
}

WebView2Setup webview2_setup_from_settings() {
    if (auto settings = load_settings(); settings) return webview2_setup(*settings);
    // Anchors, wait limit and poll interval keep their default member values; only the link has to
    // be filled in.
    WebView2Setup setup;
    setup.bootstrapper_url = std::string(kDefaultWebView2Url);
    return setup;
}

Status report_runtime_download_step(const RuntimeStepHook& hook, std::optional<std::string>& last_hook_error) {
    Status step = hook(1);
    if (!step) {
        // Stored separately because the download reports its own failures through the same kind of
        // result. ensure_webview2_runtime uses it to show the hook's own message instead of the
        // general one.
        last_hook_error = step.error();
        return fail(step.error());
    }
    return {};
}

namespace {

constexpr const char* kPrepareFailed = "无法准备微软官方运行环境，请联网后重试";

// Steps of the download phase: the file created, downloaded, closed, then reopened locked and
// checked. Returns the locked handle or the failure's message (for the log).
Result<platform::File> download_and_verify(release::HttpsClientSet& clients, const std::filesystem::path& installer,
                                           const RuntimeStepHook& hook, std::optional<std::string>& last_hook_error,
                                           const WebView2Setup& setup) {
    using namespace platform;
    // Asked before the file is created, so a refusal at this point leaves nothing in the job
    // directory.
    VORPA_TRY(report_runtime_download_step(hook, last_hook_error));
    // Create-new: a file left at that name is an error, never reused.
    auto file = File::open(installer, {.access = kAccessWrite, .share = kShareAll, .disposition = Disposition::CreateNew});
    if (!file) return fail(fmt::format("创建运行时下载文件失败 {}", file.error().text()));
    auto url = release::validate_download_url(setup.bootstrapper_url);
    if (!url) return fail(std::move(url).error());

    // The byte count is ignored: each check during the transfer reports sub-step 1 again, which
    // also gives the hook its chance to stop the download.
    release::DownloadCheck check = [&](std::uint64_t) { return report_runtime_download_step(hook, last_hook_error); };
    auto sink = release::DownloadSink::file(*file);
    auto downloaded = release::download_over_routes(clients, *url, release::NetworkOperation::RuntimeBootstrapper,
                                                    kBootstrapperDownloadCap, check, sink);
    if (!downloaded) return fail(downloaded.error().message);
    (void)file->close();

    // Checked on the bytes of a handle that nobody can write through until it is closed; the
    // bootstrapper is started from this same handle.
    return win_trust::verify_installer_signature(installer, setup.anchors);
}

RuntimeSetupResult run_bootstrapper(platform::File& installer, const WebView2Setup& setup) {
    auto process = platform::start_installer(installer, {.arguments = {"/silent", "/install"}});
    if (!process) {
        platform::append_install_log(fmt::format("不能启动微软 WebView2 安装程序 {}", process.error().text()));
        return RuntimeSetupResult::failed("微软官方运行环境无法安装，请查看日志后重试");
    }
    const auto start = std::chrono::steady_clock::now();
    std::optional<std::uint32_t> exit_code;
    // No cancellation here: the installer is past the point of no return.
    for (;;) {
        // Two layers: an error means the state could not be read, while an empty optional means
        // the process is still running.
        auto status = process->try_wait();
        if (!status) {
            platform::append_install_log(fmt::format("无法读取 WebView2 安装结果 {}", status.error().text()));
            return RuntimeSetupResult::failed("无法确认微软官方运行环境是否安装完成，请重试");
        }
        if (*status) {
            exit_code = **status;
            // Logged as signed, so a failure code such as 0x80070005 appears as -2147024891.
            platform::append_install_log(
                fmt::format("WebView2 安装程序退出码 Some({})", static_cast<std::int32_t>(*exit_code)));
            break;
        }
        // Tested after the exit check, so an installer that has finished by the time the limit is
        // reached still has its exit code used. The steady clock keeps changes of the system time
        // from altering the wait.
        if (std::chrono::steady_clock::now() - start >= setup.wait_limit) {
            // It keeps running on its own; it is neither ended nor waited for any longer.
            platform::append_install_log("等待 WebView2 安装程序超时");
            return RuntimeSetupResult::failed("微软官方运行环境安装时间较长，请等待安装结束后再试");
        }
        std::this_thread::sleep_for(setup.poll_interval);
    }
    process->close();
    (void)installer.close();
    // Only 0 leads to a second look at the registry. 3010 and 1641 are the Windows Installer codes
    // for success with a restart needed or already begun, and they are passed on without that
    // look.
    switch (*exit_code) {
        case 0:
            return webview2_runtime_ready() ? RuntimeSetupResult::ready()
                                            : RuntimeSetupResult::failed("微软官方运行环境仍未就绪，请重试");
        case 3010: return RuntimeSetupResult::reboot_required();
        case 1641: return RuntimeSetupResult::reboot_initiated();
        default: return RuntimeSetupResult::failed("微软官方运行环境安装未完成，请查看日志后重试");
    }
}

}  // namespace

RuntimeSetupResult ensure_webview2_runtime(release::HttpsClientSet& clients, const std::filesystem::path& job_dir,
                                           const RuntimeStepHook& hook) {
    return ensure_webview2_runtime(clients, job_dir, hook, webview2_setup_from_settings());
}

RuntimeSetupResult ensure_webview2_runtime(release::HttpsClientSet& clients, const std::filesystem::path& job_dir,
                                           const RuntimeStepHook& hook, const WebView2Setup& setup) {
    // Comes before the readiness check, so a refusal fails the step even when the runtime is
    // already present.
    if (Status checking = hook(0); !checking) return RuntimeSetupResult::failed(checking.error());
    if (webview2_runtime_ready()) return RuntimeSetupResult::ready();

    // The name is fixed and the file is opened create-new, so another attempt in the same job
    // directory fails while an earlier file is still there.
    const std::filesystem::path installer = job_dir / path_from_utf8(kBootstrapperFileName);
    std::optional<std::string> last_hook_error;
    auto locked = download_and_verify(clients, installer, hook, last_hook_error, setup);
    if (!locked) {
        // The partial or refused file stays in the job directory, never run.
        platform::append_install_log(fmt::format("WebView2 下载或验签失败 {}", locked.error()));
        // A message from the hook, such as a cancellation, goes to the user as it is; other causes
        // are only in the log.
        return RuntimeSetupResult::failed(last_hook_error ? *last_hook_error : kPrepareFailed);
    }
    last_hook_error.reset();
    // The last point at which the hook can stop the step, since run_bootstrapper never calls it.
    if (Status installing = hook(2); !installing) return RuntimeSetupResult::failed(installing.error());
    return run_bootstrapper(*locked, setup);
}

}  // namespace vorpa::deploy
