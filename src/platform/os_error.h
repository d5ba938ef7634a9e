#pragma once
// The error of a failing system call, and its two text forms in messages.
#include <string>
#include <string_view>

namespace vorpa::platform {

struct OsError {
    enum class Kind { Other, NotFound, AlreadyExists, SharingViolation, AccessDenied, NotEmpty, IsDirectory, NotDirectory, LinkRefused, CrossVolume };

    Kind kind = Kind::Other;
    int code = 0;  // errno in the POSIX stand-in; the Win32 error code on Windows
    // When set, replaces the system's message for failures the stand-in detects itself
    // (a corrupt registry store file, say), where the bare errno text would say too little.
    std::string detail;

    bool not_found() const { return kind == Kind::NotFound; }
    bool already_exists() const { return kind == Kind::AlreadyExists; }
    bool sharing_violation() const { return kind == Kind::SharingViolation; }
    // A move between two volumes, which a rename cannot do.
    bool cross_volume() const { return kind == Kind::CrossVolume; }

    // The system error text of a file, directory, process or thread operation:
    // the system's message and the decimal code, "{} (os error {})".
    std::string text() const;
    // The HRESULT error text of a direct system call: the message, a blank and
    // the HRESULT as "0x" and eight upper-case hexadecimal digits in parentheses.
    std::string hresult_text() const;
    unsigned hresult() const;
};

// "{context}: {system error text}": how a failing system call reads inside a step's message.
std::string io_error_context(std::string_view context, const OsError& error);

// The error of the last failing call on this thread.
OsError last_os_error();
OsError os_error_from_code(int code);
// A share-mode conflict: another open of the same file does not share what this one asks for.
OsError sharing_violation_error();
// A rename refused because its two names lie on different volumes.
OsError cross_volume_error();
// A file larger than the reader allows.
OsError file_too_large_error();

}  // namespace vorpa::platform
