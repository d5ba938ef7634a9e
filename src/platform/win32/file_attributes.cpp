#include "platform/file_attributes.h"

#include <fmt/format.h>

#include "platform/win32/win32_support.h"
#include "platform/fault_injection.h"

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
        case OsError::Kind::SharingViolation:
        case OsError::Kind::Other: break;
    }
    return "Uncategorized";
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

OsResult<std::uint32_t> file_attributes(const std::filesystem::path& path, bool follow_links) {
    if (!follow_links) {
        // GetFileAttributesW describes a link itself.
        DWORD attributes = GetFileAttributesW(win32::path_arg(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return fail(win32::last_error());
        return static_cast<std::uint32_t>(attributes);
    }
    DWORD error = 0;
    win32::UniqueHandle handle = win32::open_for_metadata(path, true, error);
    if (!handle) return fail(win32::error_of(error));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) return fail(win32::last_error());
    return static_cast<std::uint32_t>(info.dwFileAttributes);
}

OsResult<void> set_read_only_attribute(const std::filesystem::path& path, bool read_only) {
    // Through a handle of the target: SetFileAttributesW on a link would change the link.
    auto file = File::open(path, {.access = kAccessWriteAttributes, .share = kShareAll, .follow_links = true});
    if (!file) return fail(file.error());
    return file->set_read_only(read_only);
}

OsResult<void> copy_file_keeping_attributes(const std::filesystem::path& from, const std::filesystem::path& to) {
    OsError injected;
    if (fault_fires(FaultPoint::Copy, injected)) return fail(injected);
    // CopyFileExW would write through a link at the target: refuse one.
    DWORD target = GetFileAttributesW(win32::path_arg(to).c_str());
    if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(win32::error_of(ERROR_CANT_ACCESS_FILE));
    const std::wstring source = win32::path_arg(from), target_name = win32::path_arg(to);
    if (!CopyFileExW(source.c_str(), target_name.c_str(), nullptr, nullptr, nullptr, 0)) return fail(win32::last_error());
    // The read-only attribute follows the source even onto a target that existed (which not
    // every CopyFileExW keeps).
    auto source_word = file_attributes(from, true);
    if (!source_word) return fail(source_word.error());
    if (*source_word & kFileAttributeReadOnly) VORPA_TRY(set_read_only_attribute(to, true));
    return {};
}

std::string describe_file_attributes(const std::filesystem::path& path) {
    auto word = file_attributes(path, false);
    if (word) return fmt::format("Ok(\n    {:#x},\n)", *word);
    const OsError& error = word.error();
    // The system's message without the " (os error N)" that text() appends.
    std::string message = error.text();
    std::string suffix = fmt::format(" (os error {})", error.code);
    if (message.ends_with(suffix)) message.resize(message.size() - suffix.size());
    return fmt::format("Err(\n    Os {{\n        code: {},\n        kind: {},\n        message: {},\n    }},\n)", error.code,
                       kind_name(error), debug_quoted(message));
}

}  // namespace vorpa::platform
