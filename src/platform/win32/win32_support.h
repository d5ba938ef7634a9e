#pragma once
// What the Windows sources of the platform share: wide text and paths for the W calls, errors
// from Win32 codes, and an owned HANDLE. For src/platform/win32/ and the Windows test support.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.h"

namespace vorpa::platform::win32 {

// "An operation is not supported on a directory." (newer than mingw's headers)
inline constexpr DWORD kErrorDirectoryNotSupported = 336;

// UTF-8 text to UTF-16 for a W call (invalid sequences become U+FFFD), and back.
std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view text);

// A path for a W call: absolute paths too long for the classic limit get the "\\?\" form
// (normalised, with backslashes), so that every call reaches them.
std::wstring path_arg(const std::filesystem::path& path);

// A path that a W call returned, with the "\\?\" prefix as it came.
std::filesystem::path path_from_wide(std::wstring_view text);

OsError error_of(DWORD code);
OsError last_error();

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    HANDLE release() { return std::exchange(handle_, nullptr); }
    void reset() {
        if (handle_) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

// Opens an existing file or directory for its metadata only (no data access, sharing
// everything), following a link at the name or not.
UniqueHandle open_for_metadata(const std::filesystem::path& path, bool follow_links, DWORD& error);

// Whether a Win32 error means that nothing is at the name (a missing ancestor included).
bool is_missing_error(DWORD code);

}  // namespace vorpa::platform::win32
