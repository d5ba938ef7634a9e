/*
 * Turns Win32 codes and failed HRESULTs into OsError values and into text for people.
 * os_error_from_code sorts a code into a portable kind and keeps the code itself, so callers can
 * branch on the kind while the text and hresult functions work from the number.
 */
#include "platform/os_error.h"

#include <fmt/format.h>

#include "platform/win32/win32_support.h"

namespace vorpa::platform {
namespace {

// FormatMessageW in the user's language, without the line break Windows ends its texts with.
std::string system_message(int code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system writes a pointer to its own buffer, hence the cast of the
    // pointer's address. IGNORE_INSERTS leaves marks such as %1 alone, since no arguments are
    // passed for them.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || !buffer) return fmt::format("Unknown error {}", code);
    // Copied first, because the system's buffer is released on the next line.
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    return win32::narrow(text);
}

// Several codes may share a kind; a code without a case becomes Other and is still told apart by
// its number.
OsError::Kind kind_of(int code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return OsError::Kind::NotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return OsError::Kind::AlreadyExists;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return OsError::Kind::SharingViolation;
        case ERROR_ACCESS_DENIED: return OsError::Kind::AccessDenied;
        case ERROR_DIR_NOT_EMPTY: return OsError::Kind::NotEmpty;
        case static_cast<int>(win32::kErrorDirectoryNotSupported): return OsError::Kind::IsDirectory;
        case ERROR_DIRECTORY: return OsError::Kind::NotDirectory;
        // copy_file_keeping_attributes reports this code when the target is a reparse point.
        case ERROR_CANT_ACCESS_FILE: return OsError::Kind::LinkRefused;
        case ERROR_NOT_SAME_DEVICE: return OsError::Kind::CrossVolume;
        default: return OsError::Kind::Other;
    }
}

}  // namespace

OsError os_error_from_code(int code) { return OsError{kind_of(code), code}; }
// Must run directly after the failed call, as a later system call may replace the thread's last
// error.
OsError last_os_error() { return os_error_from_code(static_cast<int>(GetLastError())); }
OsError sharing_violation_error() { return OsError{OsError::Kind::SharingViolation, ERROR_SHARING_VIOLATION}; }
OsError cross_volume_error() { return os_error_from_code(ERROR_NOT_SAME_DEVICE); }
OsError file_too_large_error() { return os_error_from_code(ERROR_FILE_TOO_LARGE); }

std::string OsError::text() const {
    // A detail stored in the error takes the place of the system's text; the code is appended
    // either way.
    return fmt::format("{} (os error {})", detail.empty() ? system_message(code) : detail, code);
}

unsigned OsError::hresult() const {
    // A failed COM call keeps its own HRESULT (negative as a code); a Win32 code becomes
    // HRESULT_FROM_WIN32: severity bit, facility 7, the code in the low 16 bits.
    if (code < 0) return static_cast<unsigned>(code);
    // Access denied, code 5, becomes 0x80070005; code 0 stays 0 and so reads as success.
    return code == 0 ? 0u : (0x80070000u | (static_cast<unsigned>(code) & 0xFFFFu));
}

std::string OsError::hresult_text() const {
    return fmt::format("{} (0x{:08X})", detail.empty() ? system_message(code) : detail, hresult());
}

std::string io_error_context(std::string_view context, const OsError& error) {
    return fmt::format("{}: {}", context, error.text());
}

}  // namespace vorpa::platform
