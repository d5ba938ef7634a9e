/*
 * Turns the attribute word of a path, or the error met while reading it, into indented text for
 * the log. The error branch trims the system message, maps the error kind to a name and quotes the
 * result.
 */
#include "platform/file_attributes.h"

#include <fmt/format.h>

namespace vorpa::platform {
namespace {

const char* kind_name(const OsError& error) {
    switch (error.kind) {
        case OsError::Kind::NotFound: return "NotFound";
        case OsError::Kind::AlreadyExists: return "AlreadyExists";
        case OsError::Kind::AccessDenied: return "PermissionDenied";
        case OsError::Kind::NotEmpty: return "DirectoryNotEmpty";
        case OsError::Kind::IsDirectory: return "IsADirectory";
        case OsError::Kind::NotDirectory: return "NotADirectory";
        case OsError::Kind::LinkRefused: return "FilesystemLoop";
        // These kinds have no name of their own in this layout and share the fallback below.
        case OsError::Kind::SharingViolation:
        case OsError::Kind::CrossVolume:
        case OsError::Kind::Other: break;
    }
    return "Uncategorized";
}

// Puts a backslash before quotes and backslashes only: a"b becomes "a\"b".
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string describe_file_attributes(const std::filesystem::path& path) {
    // With false, a link is described as itself, not as what it leads to.
    auto word = file_attributes(path, false);
    if (word) return fmt::format("Ok(\n    {:#x},\n)", *word);
    const OsError& error = word.error();
    // The system's message without the " (os error N)" that text() appends.
    std::string message = error.text();
    std::string suffix = fmt::format(" (os error {})", error.code);
    // The code has its own field, so " (os error 2)" is cut for code 2; a text that ends otherwise
    // stays whole.
    if (message.ends_with(suffix)) message.resize(message.size() - suffix.size());
    return fmt::format("Err(\n    Os {{\n        code: {},\n        kind: {},\n        message: {},\n    }},\n)", error.code,
                       kind_name(error), debug_quoted(message));
}

}  // namespace vorpa::platform
