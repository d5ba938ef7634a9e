/*
 * Turns errno values into OsError and renders them as text. kind_of groups the codes, so that
 * callers can test a kind rather than an errno. Both text forms choose the message in the same
 * order: detail first, then the fixed sharing text, then the system's message. They differ in how
 * they show the code.
 */
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace vorpa::platform {
namespace {

std::string system_message(int code) {
    char buffer[256];
    // GNU strerror_r returns the message pointer, which may or may not be the buffer.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return message ? std::string(message) : fmt::format("Unknown error {}", code);
}

OsError::Kind kind_of(int code) {
    switch (code) {
        case ENOENT: return OsError::Kind::NotFound;
        case EEXIST: return OsError::Kind::AlreadyExists;
        case EWOULDBLOCK: return OsError::Kind::SharingViolation;
        // Both refusals share a kind, so callers need not tell them apart; code keeps the
        // difference.
        case EACCES:
        case EPERM: return OsError::Kind::AccessDenied;
        case ENOTEMPTY: return OsError::Kind::NotEmpty;
        case EISDIR: return OsError::Kind::IsDirectory;
        case ENOTDIR: return OsError::Kind::NotDirectory;
        case ELOOP: return OsError::Kind::LinkRefused;
        case EXDEV: return OsError::Kind::CrossVolume;
        default: return OsError::Kind::Other;
    }
}

}  // namespace

OsError os_error_from_code(int code) { return OsError{kind_of(code), code}; }
// Call it before anything else can change errno, such as a close.
OsError last_os_error() { return os_error_from_code(errno); }
OsError sharing_violation_error() { return OsError{OsError::Kind::SharingViolation, EWOULDBLOCK}; }
OsError cross_volume_error() { return os_error_from_code(EXDEV); }
OsError file_too_large_error() { return os_error_from_code(EFBIG); }

std::string OsError::text() const {
    if (!detail.empty()) return fmt::format("{} (os error {})", detail, code);
    // The system text for EWOULDBLOCK would speak of a temporarily unavailable resource, not of a
    // file in use.
    if (kind == Kind::SharingViolation)
        return fmt::format("The process cannot access the file because it is being used by another process. (os error {})", code);
    return fmt::format("{} (os error {})", system_message(code), code);
}

// Code 2 gives 0x80070002; zero stays zero, so that no error does not read as a failure.
unsigned OsError::hresult() const {
    // HRESULT_FROM_WIN32: severity bit, facility 7, the code in the low 16 bits.
    return code == 0 ? 0u : (0x80070000u | (static_cast<unsigned>(code) & 0xFFFFu));
}

std::string OsError::hresult_text() const {
    std::string message = !detail.empty()                   ? detail
                          : kind == Kind::SharingViolation
                              ? std::string("The process cannot access the file because it is being used by another process.")
                              : system_message(code);
    return fmt::format("{} (0x{:08X})", message, hresult());
}

std::string io_error_context(std::string_view context, const OsError& error) {
    return fmt::format("{}: {}", context, error.text());
}

}  // namespace vorpa::platform
