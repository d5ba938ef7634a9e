#pragma once
// Tests that cannot show Windows' behaviour under Wine 8 are skipped there, and only there, each
// with one of these reasons. This is the whole list (tools/run-tests.sh prints it).
#include <string_view>

namespace vorpa::test {

struct WineSkip {
    std::string_view name;
    std::string_view reason;
};

inline constexpr WineSkip kWineSkips[] = {
    {"symbolic-links", "Wine 8 makes no symbolic link: CreateSymbolicLinkW reports success and creates nothing"},
    {"read-only-as-root", "Wine 8 run as root opens a read-only file for writing and lets MoveFileExW replace it"},
    {"request-before-chain-check", "Wine 8's WinHTTP still sends a request whose handle is closed in the SENDING_REQUEST callback, where a server's chain is checked against the extra anchors (its answer is never read)"},
    {"registry-value-order", "Wine 8's RegEnumValueW lists a key's values sorted by name, where Windows lists them in the order they were written"},
    {"class-icon-of-another-process", "Wine 8 keeps a window class's icons in the process that registered it: GetClassLongPtrW(GCLP_HICON) from another process reads 0"},
    {"folder-dialog-apartment", "Wine 8's common item dialog enters a COM apartment of its own in Show and never leaves it: after a balanced CoInitializeEx/CoUninitialize around the dialog the thread is still single-threaded"},
    {"dangling-host-links", "Wine 8 reads a host symbolic link that leads nowhere as a missing name (GetFileAttributesW fails), where Windows shows the link itself"},
    {"refused-tunnel", "Wine 8's WinHTTP ignores a proxy's refusal of CONNECT and starts TLS on the refusal itself"},
    {"uia-navigate-to-children", "Wine 8's UI Automation client reaches a window's own element only: UiaNavigate to its first child never returns (the program's provider is asked on its GUI thread, and its answer never reaches the client)"},
};

// Whether this test program runs under Wine rather than on Windows (or Linux).
bool running_under_wine();

// The reason of the named entry of kWineSkips (the name must be listed).
std::string_view wine_skip_reason(std::string_view name);

}  // namespace vorpa::test

// Skips the current test under Wine only, with the listed reason.
#define VORPA_SKIP_UNDER_WINE(name)                                                             \
    do {                                                                                        \
        if (::vorpa::test::running_under_wine())                                                \
            GTEST_SKIP() << "under Wine: " << ::vorpa::test::wine_skip_reason(name);            \
    } while (0)
