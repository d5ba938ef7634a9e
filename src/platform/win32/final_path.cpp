/*
 * Turns an existing path or an open handle into its canonical drive or UNC name. final_path opens
 * the object and lets final_path_of_handle ask the system, whose answer goes through
 * without_long_prefix.
 */
#include "platform/win32/final_path.h"

namespace vorpa::platform::win32 {

std::wstring without_long_prefix(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    // path[5] is the colon in "\\?\C:\x"; in "\\?\Volume{...}" it is "o", so that name keeps its
    // prefix.
    if (path.starts_with(L"\\\\?\\") && path.size() >= 6 && path[5] == L':') return path.substr(4);
    return path;
}

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path, DWORD& error) {
    UniqueHandle handle = open_for_metadata(path, true, error);
    if (!handle) return std::nullopt;
    return final_path_of_handle(handle.get(), error);
}

std::optional<std::filesystem::path> final_path_of_handle(HANDLE handle, DWORD& error) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = GetLastError();
            return std::nullopt;
        }
        // A length that fits leaves out the terminator; a buffer too small yields the needed size
        // instead, and the loop asks again.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(without_long_prefix(std::move(buffer)));
        }
        buffer.resize(length + 1);
    }
}

}  // namespace vorpa::platform::win32
