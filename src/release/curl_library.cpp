// The libcurl functions the HTTPS transport calls, forwarded to the library loaded at the first
// call. Linking libcurl would load it, and everything it needs (GnuTLS, LDAP, Kerberos, SSH,
// ...), at every start of the program, although only downloads use it: that costs the window a
// noticeable share of its start-up time and memory. When the library cannot be loaded, each
// function answers as libcurl does when it fails to start (no handle, CURLE_FAILED_INIT), which
// the transport already reports.
//
// The definitions are hidden: they serve this program's own calls and never stand in for the
// library towards other libraries.
#define CURL_DISABLE_TYPECHECK  // the forwarders define the functions that the checks wrap
#include <curl/curl.h>

#include <cstdarg>

#include "platform/shared_library.h"

#define VORPA_CURL_FORWARD __attribute__((visibility("hidden")))

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

// The library's function of the same name and type as the declaration `F`, or null.
template <class F>
F* curl_function(const char* name) {
    return reinterpret_cast<F*>(vorpa::platform::library_function(kCurlLibrary, name));
}

#define VORPA_CURL_FUNCTION(name)                                                   \
    static decltype(&::name) const function = curl_function<decltype(::name)>(#name); \
    (void)0

}  // namespace

extern "C" {

VORPA_CURL_FORWARD CURLcode curl_global_init(long flags) {
    VORPA_CURL_FUNCTION(curl_global_init);
    return function ? function(flags) : CURLE_FAILED_INIT;
}

VORPA_CURL_FORWARD CURL* curl_easy_init(void) {
    VORPA_CURL_FUNCTION(curl_easy_init);
    return function ? function() : nullptr;
}

VORPA_CURL_FORWARD void curl_easy_cleanup(CURL* handle) {
    VORPA_CURL_FUNCTION(curl_easy_cleanup);
    if (function) function(handle);
}

VORPA_CURL_FORWARD const char* curl_easy_strerror(CURLcode code) {
    VORPA_CURL_FUNCTION(curl_easy_strerror);
    return function ? function(code) : "libcurl is not available";
}

VORPA_CURL_FORWARD CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    VORPA_CURL_FUNCTION(curl_easy_setopt);
    if (!function) return CURLE_FAILED_INIT;
    // Every option takes one argument, whose type the option's number range tells: a long, an
    // object or function pointer, a curl_off_t, or a blob pointer.
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        const long value = va_arg(arguments, long);
        result = function(handle, option, value);
    } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
        const curl_off_t value = va_arg(arguments, curl_off_t);
        result = function(handle, option, value);
    } else {
        void* const value = va_arg(arguments, void*);
        result = function(handle, option, value);
    }
    va_end(arguments);
    return result;
}

VORPA_CURL_FORWARD CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    VORPA_CURL_FUNCTION(curl_easy_getinfo);
    if (!function) return CURLE_FAILED_INIT;
    // Every item is read through one pointer.
    va_list arguments;
    va_start(arguments, info);
    void* const target = va_arg(arguments, void*);
    va_end(arguments);
    return function(handle, info, target);
}

VORPA_CURL_FORWARD CURLM* curl_multi_init(void) {
    VORPA_CURL_FUNCTION(curl_multi_init);
    return function ? function() : nullptr;
}

VORPA_CURL_FORWARD CURLMcode curl_multi_cleanup(CURLM* multi) {
    VORPA_CURL_FUNCTION(curl_multi_cleanup);
    return function ? function(multi) : CURLM_INTERNAL_ERROR;
}

VORPA_CURL_FORWARD CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    VORPA_CURL_FUNCTION(curl_multi_add_handle);
    return function ? function(multi, handle) : CURLM_INTERNAL_ERROR;
}

VORPA_CURL_FORWARD CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    VORPA_CURL_FUNCTION(curl_multi_remove_handle);
    return function ? function(multi, handle) : CURLM_INTERNAL_ERROR;
}

VORPA_CURL_FORWARD CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    VORPA_CURL_FUNCTION(curl_multi_perform);
    return function ? function(multi, running) : CURLM_INTERNAL_ERROR;
}

VORPA_CURL_FORWARD CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    VORPA_CURL_FUNCTION(curl_multi_info_read);
    return function ? function(multi, queued) : nullptr;
}

VORPA_CURL_FORWARD CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd* extra_fds, unsigned int extra_nfds,
                                             int timeout_ms, int* ret) {
    VORPA_CURL_FUNCTION(curl_multi_poll);
    return function ? function(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"
