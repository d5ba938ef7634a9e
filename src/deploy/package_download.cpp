/*
 * Downloads the release package into one exclusively held file and returns that same handle once
 * size and digest match the manifest. DownloadProgress ties the transfer to the reporter and the
 * cancel state, and its first sample marks the start for the logged time and rate. The file is
 * flushed and rewound only after the match.
 */
#include "deploy/package_download.h"

#include <fmt/format.h>

#include <chrono>

#include "core/path_text.h"
#include "core/size_format.h"
#include "core/unicode_case.h"
#include "deploy/progress_hooks.h"
#include "platform/install_log.h"
#include "release/download_url.h"
#include "release/route_loop.h"

namespace vorpa::deploy {

bool digest_matches(std::string_view computed, std::string_view listed) {
    return equals_ignoring_ascii_case(computed, listed);
}

Result<platform::File> download_release_package(release::HttpsClientSet& clients, const std::filesystem::path& job_dir,
                                                const Manifest& manifest, CancelState& cancel_state,
                                                ProgressReporter& reporter) {
    using namespace platform;
    DownloadProgress progress(cancel_state, manifest.package_size_bytes, reporter);
    const auto started = progress.samples.front().first;

    // Created once before the first attempt and held without sharing until the deployment has
    // read it: the bytes checked here are the bytes deployed.
    auto opened = File::open(job_dir / path_from_utf8(kPackageFileName),
                             {.access = kAccessRead | kAccessWrite, .share = kShareNone, .disposition = Disposition::CreateNew});
    // CreateNew makes an existing application.part an error, so a leftover file is never written
    // over.
    if (!opened) return fail(fmt::format("无法创建下载文件 {}", opened.error().text()));
    File package = std::move(opened).value();

    VORPA_ASSIGN_OR_RETURN(Url url, release::validate_download_url(manifest.package_url));

    // Holds progress by reference, so progress has to outlive the download.
    release::DownloadCheck check = [&progress](std::uint64_t received) {
        return report_download_progress(progress, received);
    };
    auto sink = release::DownloadSink::file(package);
    auto downloaded = release::download_over_routes(clients, url, release::NetworkOperation::ProgramPackage,
                                                    manifest.package_size_bytes, check, sink);
    if (!downloaded) return fail(downloaded.error().message);
    // The size and digest come from the download's own result; the file is not read again here.
    if (downloaded->total_bytes != manifest.package_size_bytes ||
        !digest_matches(downloaded->sha256_hex, manifest.package_sha256))
        return fail(kPackageMismatchMessage);

    if (auto flushed = package.flush(); !flushed) return fail(fmt::format("保存程序包失败 {}", flushed.error().text()));
    // Writing left the position at the end of the data.
    if (auto rewound = package.seek(0); !rewound) return fail(fmt::format("定位程序包失败 {}", rewound.error().text()));

    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(progress.now() - started);
    // Whole seconds and the remainder are converted separately: 2,500,000,000 ns gives 2 + 0.5 =
    // 2.5 s.
    const double seconds = static_cast<double>(elapsed.count() / 1'000'000'000) +
                           static_cast<double>(elapsed.count() % 1'000'000'000) / 1'000'000'000.0;
    std::optional<double> rate;
    // Below 0.05 s the rate stays empty, which also rules out a division by zero. A package of
    // 50,000,000 bytes in 2.5 s gives 20,000,000 bytes per second.
    if (seconds >= 0.05) rate = static_cast<double>(manifest.package_size_bytes) / seconds;
    platform::append_install_log(fmt::format("程序包下载完成（{}，耗时 {:.1f}s，均速 {}）",
                                             format_byte_size(manifest.package_size_bytes), seconds,
                                             format_transfer_rate(rate)));
    return package;
}

}  // namespace vorpa::deploy
