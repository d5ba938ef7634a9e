#pragma once
// The questions the task flows and the shell ask before they act: is the product or its updater
// running from an install directory, which product version is installed there, is there room
// for a download and a deployment, which volume a path lies on, where the current user's
// Start-menu and desktop folders are, and the guard of a thread's COM apartment.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/product.h"
#include "core/result.h"
#include "core/semver.h"
#include "platform/os_error.h"
#include "platform/system_info.h"

namespace vorpa::platform {

inline constexpr std::string_view kNoVerifiableVersionMessage = "目标文件没有可核实的 Vorpa 产品版本";
inline constexpr std::string_view kAppRunningMessage = "请关闭此目录的 Vorpa 和更新器，然后重试";

// Fails with "请关闭此目录的 Vorpa 和更新器，然后重试" when a process runs the directory's
// vorpa.exe or resources/update/update.exe, or with describe_exit_check_error when the process
// list cannot be read. Processes that cannot be opened are skipped.
Status ensure_app_not_running(const std::filesystem::path& install_dir);
// "无法核对 Vorpa 是否已退出 {}" with the HRESULT error text.
std::string describe_exit_check_error(const OsError& error);

// The "ProductVersion" of the first candidate translation (the file's own, then 0409/04B0,
// 0409/04E4, 0409/0000) whose "ProductName" is "柏舟AI" ignoring ASCII case, as stored.
// "目标文件没有可核实的 Vorpa 产品版本" when there is none, "{} ({})" with the HRESULT error
// text when the file cannot be read.
Result<std::string> read_product_version(const std::filesystem::path& file);
// The same rule on a version block already read.
Result<std::string> product_version_from_block(std::string_view block);

// The version of the product installed in the directory: none when <dir>/vorpa.exe is not an
// existing file (links followed); otherwise its product version, trimmed, with a fourth part
// cut only when all four parts are decimal numbers (1.4.2.0 -> 1.4.2), parsed as a semantic
// version ("无法读取已安装的 Vorpa 版本" when it is not one).
Result<std::optional<SemVer>> installed_app_version(const std::filesystem::path& install_dir);
// The text rule alone: the version text of a resource to a semantic version.
Result<SemVer> installed_version_from_text(std::string_view product_version);

// Succeeds when the nearest existing directory of the path has at least `required` bytes
// available to the user. "无法定位目标磁盘", "无法读取磁盘空间 {}" (HRESULT error text),
// "磁盘空间不足，预计需要 {} MiB" (a partial MiB counts as one).
Status ensure_free_space(const std::filesystem::path& path, std::uint64_t required);
// The comparison of ensure_free_space alone.
Status check_space(std::uint64_t available, std::uint64_t required);

// Lower-case text naming the volume of the path's nearest existing directory; equal texts
// mean one volume. None when no ancestor exists or the volume cannot be read.
std::optional<std::string> volume_identity(const std::filesystem::path& path);

// The known folder, which must be an absolute path to an existing directory. On failure the
// caller's message, followed by a blank and the HRESULT error text when the system call failed.
Result<std::filesystem::path> known_folder_path(KnownFolder folder, std::string_view message);
// The Programs folder joined with "柏舟AI.lnk"; "无法定位当前用户的开始菜单" on failure.
Result<std::filesystem::path> start_menu_shortcut_path();

// One apartment-threaded COM initialisation of the current thread; uninitialises when dropped,
// exactly when its own initialisation succeeded. Keep it on the thread that made it.
class ComApartment {
public:
    explicit ComApartment(bool must_uninitialise) : must_uninitialise_(must_uninitialise) {}
    ComApartment(ComApartment&& other) noexcept : must_uninitialise_(other.must_uninitialise_) {
        other.must_uninitialise_ = false;
    }
    ComApartment& operator=(ComApartment&&) = delete;
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (must_uninitialise_) com_uninitialize();
    }
    bool must_uninitialise() const { return must_uninitialise_; }

private:
    bool must_uninitialise_;
};
// The guard, or the failure (callers turn its HRESULT text into their own message).
Result<ComApartment, OsError> init_com_apartment();

}  // namespace vorpa::platform
