// The demo product in the Windows build, installed as vorpa.exe: the same small window as the
// Qt one of the Linux build (the product's name, the version the installer reads from this very
// file, a note), drawn with the system's own window classes. A release carries only vorpa.exe
// and files below resources/, so the product brings no libraries beside it: the program is all.
// It reports its first painted window by writing its process id into the file named by
// VORPA_SETUP_READY_FILE, as the installer waits for after an install.
//
// VORPA_DEMO_PRODUCT_PID_FILE (tests only): a file that also receives the process id at start,
// so that a test can end the product it caused to be started.
#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

#include "demo_version_text.h"

namespace {

std::wstring wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

void write_process_id(const wchar_t* variable) {
    const wchar_t* path = _wgetenv(variable);
    if (!path || !*path) return;
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out << vorpa::platform::current_process_id();
}

constexpr UINT kReportReady = WM_APP + 1;

struct Texts {
    std::wstring version;
    HFONT title_font = nullptr;
    bool reported = false;
};
Texts g_texts;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
        SetBkMode(dc, TRANSPARENT);
        const LONG height = area.bottom - area.top;
        RECT line = area;
        line.top = area.top + height / 8;
        line.bottom = area.top + height * 3 / 8;
        HGDIOBJ old = SelectObject(dc, g_texts.title_font);
        DrawTextW(dc, L"柏舟AI（演示程序）", -1, &line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        line.top = line.bottom;
        line.bottom = area.top + height / 2;
        DrawTextW(dc, g_texts.version.c_str(), -1, &line, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        line.top = line.bottom + 8;
        line.bottom = area.bottom;
        DrawTextW(dc, L"由本地演示发布服务安装。关闭此窗口即可退出。", -1, &line, DT_CENTER | DT_WORDBREAK);
        SelectObject(dc, old);
        EndPaint(window, &paint);
        if (!g_texts.reported) {
            // Ready once the first frame is drawn; written from the message loop, after this paint.
            g_texts.reported = true;
            PostMessageW(window, kReportReady, 0, 0);
        }
        return 0;
    }
    case kReportReady:
        write_process_id(L"VORPA_SETUP_READY_FILE");
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, w, l);
    }
}

}  // namespace

int main() {
    write_process_id(L"VORPA_DEMO_PRODUCT_PID_FILE");
    g_texts.version = wide(vorpa::demo::own_version_text());
    g_texts.title_font = CreateFontW(-24, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Microsoft YaHei");

    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    window_class.lpszClassName = L"VorpaDemoProduct";
    if (!RegisterClassExW(&window_class)) return 1;
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"柏舟AI", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                  CW_USEDEFAULT, 380, 200, nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (g_texts.title_font) DeleteObject(g_texts.title_font);
    return static_cast<int>(message.wParam);
}
