/*
 * Converts text, paths and error codes between the program's types and those of Win32, and opens
 * handles for metadata. Both text directions go by way of std::u16string, which the core's
 * converters use in place of wchar_t. Win32 codes become OsError in error_of, which last_error
 * calls with the thread's current code.
 */
#include "platform/win32/win32_support.h"

#include "core/utf16.h"

namespace vorpa::platform::win32 {

std::wstring wide(std::string_view utf8) {
    const std::u16string units = utf8_to_utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) { return utf16_to_utf8_lossy(std::u16string(text.begin(), text.end())); }

std::wstring path_arg(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    // MAX_PATH less room for an 8.3 file name, as CreateDirectoryW counts it.
    constexpr std::size_t kClassicLimit = MAX_PATH - 12;
    // The limit is 260 - 12 = 248: a path of 247 characters passes unchanged, an absolute one of
    // 248 gets the prefix. Relative paths stay as they are, because the prefix only works with
    // full paths.
    if (native.size() < kClassicLimit || native.starts_with(L"\\\\?\\") || !path.is_absolute()) return native;
    // Behind the prefix Windows no longer resolves dots or forward slashes, so that must happen
    // first.
    std::wstring normal = path.lexically_normal().make_preferred().native();
    if (normal.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + normal.substr(2);
    return L"\\\\?\\" + normal;
}

std::filesystem::path path_from_wide(std::wstring_view text) { return std::filesystem::path(std::wstring(text)); }

OsError last_error() { return error_of(GetLastError()); }

OsError error_of(DWORD code) { return os_error_from_code(static_cast<int>(code)); }

bool is_missing_error(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
           code == ERROR_BAD_NETPATH || code == ERROR_DIRECTORY;
}

UniqueHandle open_for_metadata(const std::filesystem::path& path, bool follow_links, DWORD& error) {
    // CreateFileW opens directories only with backup semantics.
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(path_arg(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    error = h == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    return UniqueHandle(h);
}

}  // namespace vorpa::platform::win32
