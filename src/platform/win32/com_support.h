#pragma once
// COM for the shell services of the platform's Windows sources.
#include <objbase.h>

#include "platform/os_error.h"

namespace vorpa::platform::win32 {

// The error of a failed COM call: the Win32 code of a Win32 HRESULT, else the HRESULT itself
// with the system's text for it.
OsError error_of_hresult(HRESULT hr);

// Makes sure the calling thread has COM for the length of one call: initialises an apartment
// when the thread has none, and leaves the thread as it found it. `options` adds initialisation
// flags (COINIT_DISABLE_OLE1DDE) to the apartment-threaded model.
class ComForCall {
public:
    explicit ComForCall(DWORD options = 0) : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | options)) {}
    ComForCall(const ComForCall&) = delete;
    ComForCall& operator=(const ComForCall&) = delete;
    ~ComForCall() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    // A thread that already runs the other model has COM as well.
    bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return hr_; }

private:
    HRESULT hr_;
};

// Releases a COM interface at the end of the scope.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ~ComPtr() {
        if (p_) p_->Release();
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    T** out() { return &p_; }
    void** out_void() { return reinterpret_cast<void**>(&p_); }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace vorpa::platform::win32
