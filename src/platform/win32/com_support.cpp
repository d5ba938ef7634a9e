/*
 * Turns a failed COM call's HRESULT into an OsError, through the Win32 code when it wraps one,
 * otherwise with the system's message text or a hexadecimal fallback.
 */
#include "platform/win32/com_support.h"

#include <fmt/format.h>

#include "platform/win32/win32_support.h"

namespace vorpa::platform::win32 {

OsError error_of_hresult(HRESULT hr) {
    // 0x80070005 carries the Win32 facility and code 5, so it becomes the same error as a plain
    // Win32 failure 5.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) return error_of(HRESULT_CODE(hr));
    OsError error = os_error_from_code(static_cast<int>(hr));
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buffer, hence
    // the cast; it must be released with LocalFree once copied.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.pop_back();
    error.detail = text.empty() ? fmt::format("COM error 0x{:08X}", static_cast<unsigned>(hr)) : narrow(text);
    return error;
}

}  // namespace vorpa::platform::win32
