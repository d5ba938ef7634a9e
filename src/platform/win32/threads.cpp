#include "platform/threads.h"

#include "platform/win32/win32_support.h"

namespace vorpa::platform {
namespace {

// SetThreadDescription and GetThreadDescription came with Windows 10 1607; mingw's headers
// lack them, so they are looked up (and simply missing on an older system).
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <class Function>
Function kernel_function(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernelbase.dll");
    if (!kernel) kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name))) : nullptr;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
    static const auto set = kernel_function<SetDescription>("SetThreadDescription");
    if (set) (void)set(GetCurrentThread(), win32::wide(name).c_str());
}

std::string current_thread_name() {
    static const auto get = kernel_function<GetDescription>("GetThreadDescription");
    if (!get) return {};
    PWSTR text = nullptr;
    if (FAILED(get(GetCurrentThread(), &text)) || !text) return {};
    std::string name = win32::narrow(text);
    LocalFree(text);
    return name;
}

}  // namespace vorpa::platform
