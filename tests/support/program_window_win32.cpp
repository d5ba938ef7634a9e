/*
 * Finds the window of a running program, photographs it from the screen and sends it mouse and
 * keyboard input. find comes first: through visit it stores the window and an open process handle,
 * which the other methods and the destructor use. Pictures and pixels come from the screen, so
 * whatever covers the window is seen too. Points are relative to the window's outer top left
 * corner, frame included, and are turned into screen coordinates by adding rect().
 */
#include "support/program_window_win32.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/path_text.h"

namespace vorpa::test {

namespace fs = std::filesystem;

ProgramWindow::~ProgramWindow() {
    if (!process_) return;
    // A wait of zero only asks whether the process still runs, so one that has already ended is
    // just closed.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
    CloseHandle(process_);
}

bool ProgramWindow::find(const fs::path& program, std::chrono::seconds limit) {
    // visit compares against program_, so it must be set before the enumeration.
    program_ = program;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!window_ && std::chrono::steady_clock::now() < end) {
        // The result is ignored because EnumWindows also returns FALSE when visit stops it on a
        // match; window_ tells the outcome.
        EnumWindows(&ProgramWindow::visit, reinterpret_cast<LPARAM>(this));
        if (!window_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return window_ != nullptr;
}

RECT ProgramWindow::rect() const {
    // If the call fails the rectangle stays empty, and grab then gives a null image.
    RECT r{};
    GetWindowRect(window_, &r);
    return r;
}

COLORREF ProgramWindow::pixel(POINT at) const {
    const RECT r = rect();
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, r.left + at.x, r.top + at.y);
    ReleaseDC(nullptr, screen);
    return colour;
}

QImage ProgramWindow::grab() const { return grab_screen(rect()); }

void ProgramWindow::save_screen(const fs::path& artifact_dir, const char* name) const {
    fs::create_directories(artifact_dir);
    const QImage image = grab();
    EXPECT_TRUE(!image.isNull() && image.save(QString::fromStdString(path_to_utf8(artifact_dir / name)))) << name;
}

bool ProgramWindow::wait_until_shown(const std::function<bool(const QImage&)>& drawn, std::chrono::seconds limit,
                                     const fs::path& artifact_dir, const char* name) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    QImage shot;
    bool shown = false;
    // The picture is taken before the deadline is checked, so even a limit of zero gives one
    // attempt.
    for (;;) {
        shot = grab();
        // The size test comes first, so the predicate never gets a null image or one below 600 by
        // 450.
        if (shot.width() >= 600 && shot.height() >= 450 && drawn(shot)) {
            shown = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fs::create_directories(artifact_dir);
    EXPECT_TRUE(!shot.isNull() && shot.save(QString::fromStdString(path_to_utf8(artifact_dir / name)))) << name;
    return shown;
}

void ProgramWindow::click(POINT at) const {
    const RECT r = rect();
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT inputs[3]{};
    for (INPUT& input : inputs) input.type = INPUT_MOUSE;
    // Absolute mouse positions run from 0 to 65535 across the primary screen. On a screen 1920
    // wide, x = 960 gives 960 * 65535 / 1919, rounded to 32785, and the last pixel, 1919, gives
    // 65535.
    inputs[0].mi.dx = MulDiv(r.left + at.x, 65535, width - 1);
    inputs[0].mi.dy = MulDiv(r.top + at.y, 65535, height - 1);
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SetForegroundWindow(window_);
    // Sending the events in one call keeps other input from slipping in between them.
    ASSERT_EQ(SendInput(3, inputs, sizeof(INPUT)), 3u) << GetLastError();
}

void ProgramWindow::press_chord(WORD modifier, WORD key) const {
    INPUT inputs[4]{};
    for (INPUT& input : inputs) input.type = INPUT_KEYBOARD;
    // The modifier goes down first and up last, so the key is pressed and released while it is
    // held.
    inputs[0].ki.wVk = modifier;
    inputs[1].ki.wVk = key;
    inputs[2].ki.wVk = key;
    inputs[2].ki.dwFlags = KEYEVENTF_KEYUP;
    inputs[3].ki.wVk = modifier;
    inputs[3].ki.dwFlags = KEYEVENTF_KEYUP;
    // Keystrokes go to the foreground window, so the window is brought forward first.
    SetForegroundWindow(window_);
    ASSERT_EQ(SendInput(4, inputs, sizeof(INPUT)), 4u) << GetLastError();
}

void ProgramWindow::type_text(const std::wstring& text) const {
    std::vector<INPUT> inputs;
    for (wchar_t unit : text) {
        // Each UTF-16 unit gets a press and a release, with the virtual key left at zero as
        // KEYEVENTF_UNICODE requires. A character outside the basic plane has two units and so
        // gives four events.
        for (DWORD flags : {DWORD(KEYEVENTF_UNICODE), DWORD(KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)}) {
            INPUT input{};
            input.type = INPUT_KEYBOARD;
            input.ki.wScan = unit;
            input.ki.dwFlags = flags;
            inputs.push_back(input);
        }
    }
    SetForegroundWindow(window_);
    ASSERT_EQ(SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)), inputs.size()) << GetLastError();
}

std::optional<DWORD> ProgramWindow::exit_code_when_ended(std::chrono::seconds limit) const {
    if (!process_) return std::nullopt;
    // Waiting first matters because GetExitCodeProcess also succeeds for a running process, with
    // STILL_ACTIVE as the code.
    if (WaitForSingleObject(process_, static_cast<DWORD>(std::chrono::milliseconds(limit).count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
    return code;
}

BOOL CALLBACK ProgramWindow::visit(HWND window, LPARAM self_address) {
    auto* self = reinterpret_cast<ProgramWindow*>(self_address);
    // Returning TRUE moves on to the next window. Owned windows, such as dialogs, are passed over
    // so that the main window is found.
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    // The rights cover later use as well: querying the image path here, waiting for the end, and
    // ending the process in the destructor.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    if (!process) return TRUE;
    wchar_t image[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(image));
    std::error_code error;
    // size goes in as the buffer's capacity and comes out as the path's length. equivalent
    // compares the files themselves, so a different spelling of the path still matches, and an
    // error counts as no match instead of throwing.
    if (QueryFullProcessImageNameW(process, 0, image, &size) &&
        fs::equivalent(fs::path(std::wstring(image, size)), self->program_, error)) {
        self->window_ = window;
        // The handle now belongs to the object and stays open, which keeps the exit code readable
        // after the process ends.
        self->process_ = process;
        return FALSE;
    }
    CloseHandle(process);
    return TRUE;
}

QImage grab_screen(const RECT& r) {
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return QImage();
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // The negative height puts the top row first, as in QImage. At 32 bits a pixel the rows have
    // no padding, so row y starts at y * width * 4.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    QImage image;
    if (bitmap && bits) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        // GDI may batch drawing, so it is flushed before the bitmap's memory is read directly.
        GdiFlush();
        image = QImage(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), static_cast<const char*>(bits) + std::size_t(y) * std::size_t(width) * 4,
                        std::size_t(width) * 4);
        // A bitmap still selected into a device context cannot be deleted, so the old one goes
        // back first.
        SelectObject(memory, old);
    }
    if (bitmap) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

bool close_to(QRgb actual, QRgb expected, int tolerance) {
    // The bound is inclusive and alpha is ignored: with tolerance 6, a red of 250 matches 244 but
    // not 243.
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

}  // namespace vorpa::test
