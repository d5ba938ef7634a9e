#pragma once
// Another program's window as the user meets it (Windows only): found by the program file its
// process runs, read back from the screen, and driven through the system's input queue with the
// mouse and the keyboard, at places the window's fixed layout gives.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QImage>

namespace vorpa::test {

class ProgramWindow {
public:
    ProgramWindow() = default;
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;
    // A process the test leaves running is ended.
    ~ProgramWindow();

    // Polls until a visible top-level window of a process running `program` shows (the limit only
    // ends a hang).
    bool find(const std::filesystem::path& program, std::chrono::seconds limit);

    HWND handle() const { return window_; }
    RECT rect() const;
    // The colour the screen shows at a point of the window.
    COLORREF pixel(POINT at) const;
    // The window as the screen shows it.
    QImage grab() const;
    // Polls until the screen shows the window in a state the predicate accepts; the last picture
    // is kept as the artifact `name` in `artifact_dir` either way.
    bool wait_until_shown(const std::function<bool(const QImage&)>& drawn, std::chrono::seconds limit,
                          const std::filesystem::path& artifact_dir, const char* name) const;
    void save_screen(const std::filesystem::path& artifact_dir, const char* name) const;

    // A left click at a point of the window: the pointer moves there, the button goes down and up.
    void click(POINT at) const;
    // Keys as the keyboard gives them: a chord such as Ctrl+A, and text typed character by
    // character (any character, Chinese included, as an input method hands it over).
    void press_chord(WORD modifier, WORD key) const;
    void type_text(const std::wstring& text) const;

    // The process's exit code once it has ended; none while it runs after the limit.
    std::optional<DWORD> exit_code_when_ended(std::chrono::seconds limit) const;

private:
    static BOOL CALLBACK visit(HWND window, LPARAM self_address);

    std::filesystem::path program_;
    HWND window_ = nullptr;
    HANDLE process_ = nullptr;
};

// What the screen shows inside the rectangle, read from the screen itself (a null image when it
// cannot be read).
QImage grab_screen(const RECT& rect);

// Whether a colour lies within `tolerance` of another in each channel.
bool close_to(QRgb actual, QRgb expected, int tolerance);

}  // namespace vorpa::test
