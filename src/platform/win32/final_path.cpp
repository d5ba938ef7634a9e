#include "platform/win32/final_path.h"

namespace vorpa::platform::win32 {

std::optional<std::filesystem::path> final_path(const std::filesystem::path& path, DWORD& error) {
    UniqueHandle handle = open_for_metadata(path, true, error);
    if (!handle) return std::nullopt;
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = GetLastError();
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(length + 1);
    }
}

}  // namespace vorpa::platform::win32
