// VorpaSetup.exe, the one file a user downloads, copied alone into an empty folder and started
// from there, as a user starts it from the browser's download folder, on a display of its own:
// its window read back through the system as the user sees it (size, frame, icons, the pixels on
// the screen). The screen pictures are kept as the run's artifacts.
#include <gtest/gtest.h>

#include <windows.h>

#include <QImage>

#include <array>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "core/path_text.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "shell/launch_mode.h"
#include "support/process_end.h"
#include "support/program_window_win32.h"
#include "support/temp_dir.h"
#include "support/wine_skips.h"

namespace vorpa::shell {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;
using test::close_to;
using test::grab_screen;

const fs::path kSetupProgram = VORPA_SETUP_PROGRAM;
const fs::path kArtifacts = VORPA_TEST_ARTIFACT_DIR;

// The window's colours (the forms' own): the install button's body and its text.
constexpr QRgb kBrandOrange = 0xFFA500;
constexpr QRgb kWhite = 0xFFFFFF;

// A 32-bit top-down bitmap of the screen's kind, selected into a memory device context to draw
// on, and its pixels once drawn.
class ScreenBitmap {
public:
    ScreenBitmap(int width, int height) : size_(std::size_t(width) * std::size_t(height)) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bitmap_ = CreateDIBSection(screen_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
        if (bitmap_) old_ = SelectObject(memory_, bitmap_);
    }
    ~ScreenBitmap() {
        if (bitmap_) {
            SelectObject(memory_, old_);
            DeleteObject(bitmap_);
        }
        DeleteDC(memory_);
        ReleaseDC(nullptr, screen_);
    }
    ScreenBitmap(const ScreenBitmap&) = delete;
    ScreenBitmap& operator=(const ScreenBitmap&) = delete;

    HDC screen() const { return screen_; }
    HDC memory() const { return memory_; }
    // What has been drawn (none when there is no bitmap).
    std::vector<QRgb> pixels() const {
        GdiFlush();
        if (!bitmap_ || !bits_) return {};
        const auto* words = static_cast<const QRgb*>(bits_);
        return std::vector<QRgb>(words, words + size_);
    }

private:
    std::size_t size_;
    HDC screen_ = GetDC(nullptr);
    HDC memory_ = CreateCompatibleDC(screen_);
    void* bits_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ old_ = nullptr;
};

// The icon drawn at its size onto black and onto white: the pixels and the coverage both count.
std::vector<QRgb> icon_pixels(HICON icon, int size) {
    std::vector<QRgb> pixels;
    for (COLORREF background : {RGB(0, 0, 0), RGB(255, 255, 255)}) {
        ScreenBitmap bitmap(size, size);
        RECT area{0, 0, size, size};
        HBRUSH brush = CreateSolidBrush(background);
        FillRect(bitmap.memory(), &area, brush);
        DeleteObject(brush);
        DrawIconEx(bitmap.memory(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
        const std::vector<QRgb> drawn = bitmap.pixels();
        EXPECT_FALSE(drawn.empty()) << "no bitmap to draw the icon on";
        for (QRgb pixel : drawn) pixels.push_back(pixel & 0xFFFFFF);
    }
    return pixels;
}

// Icon resource 1 of the program file at the given size.
HICON program_icon(int size) {
    HMODULE module = LoadLibraryExW(kSetupProgram.wstring().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return nullptr;
    auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    FreeLibrary(module);
    return icon;
}

void save_artifact(const QImage& shot, const char* name) {
    fs::create_directories(kArtifacts);
    EXPECT_TRUE(shot.save(QString::fromStdString(path_to_utf8(kArtifacts / name)))) << name;
}

bool registered() {
    return platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath).ok();
}

struct FoundWindow {
    HWND handle = nullptr;
    DWORD process = 0;
};

BOOL CALLBACK find_process_window(HWND window, LPARAM found_address) {
    auto* found = reinterpret_cast<FoundWindow*>(found_address);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != found->process || !IsWindowVisible(window) || GetWindow(window, GW_OWNER)) return TRUE;
    found->handle = window;
    return FALSE;
}

// The program alone in a folder of its own (download/), on its own display with a user of its
// own: LOCALAPPDATA in a temporary directory. The registry's current user is the test prefix's
// own; no test of this program registers an install in it.
struct SetupRun {
    TempDir dir;
    EnvGuard local{"LOCALAPPDATA", (dir / "local").string()};
    const fs::path program = dir / "download" / "VorpaSetup.exe";
    std::optional<platform::Process> process;
    HWND window = nullptr;

    SetupRun() {
        fs::create_directories(dir / "local");
        fs::create_directories(dir / "download");
        fs::copy_file(kSetupProgram, program);
    }

    ~SetupRun() {
        // A run that failed half-way leaves no program behind.
        if (process && process->is_open() && !ended()) {
            HANDLE handle = OpenProcess(PROCESS_TERMINATE, FALSE, process->id());
            if (handle) {
                TerminateProcess(handle, 1);
                CloseHandle(handle);
            }
        }
    }

    bool ended() {
        auto status = process->try_wait();
        return !status || status->has_value();
    }

    // Starts the program and waits for its window to show (the limit only ends a hang).
    void start(std::vector<std::string> arguments) {
        ASSERT_FALSE(registered()) << "the test prefix's user has a registration: a test left it";
        auto started = platform::start_process(program, {.arguments = std::move(arguments),
                                                         .working_directory = program.parent_path()});
        ASSERT_TRUE(started) << started.error().text();
        process = std::move(*started);
        FoundWindow found{nullptr, process->id()};
        for (int i = 0; i < 12000 && !found.handle && !ended(); ++i) {
            EnumWindows(&find_process_window, reinterpret_cast<LPARAM>(&found));
            if (!found.handle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(found.handle, nullptr) << "no window of the program showed";
        window = found.handle;
    }

    RECT rect() const {
        RECT r{};
        GetWindowRect(window, &r);
        return r;
    }

    // The whole window as the screen shows it once the predicate holds for it (the first frame
    // drawn), kept as the artifact `name`.
    template <typename Drawn>
    void screen_once(const char* name, Drawn drawn, QImage& shot) {
        auto whole = [](const QImage& s) { return s.width() >= 600 && s.height() >= 450; };
        for (int i = 0; i < 12000; ++i) {
            shot = grab_screen(rect());
            if (whole(shot) && drawn(shot)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        save_artifact(shot, name);
        ASSERT_TRUE(whole(shot)) << shot.width() << " x " << shot.height();
    }

    // The title bar's close button asks the window to close: the program ends with status 0.
    void close() {
        ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
        auto code = test::exit_code_when_ended(*process);
        ASSERT_TRUE(code) << "the program did not end";
        EXPECT_EQ(*code, 0u);
    }
};

// The columns of the white text inside the area, split into `count` equal cells: a face without
// the characters draws the same box for each of them, real characters differ from each other.
std::vector<std::vector<bool>> text_cells(const QImage& shot, QRect area, int count) {
    int left = area.right(), right = area.left();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (close_to(shot.pixel(x, y), kWhite, 60)) left = std::min(left, x), right = std::max(right, x);
    std::vector<std::vector<bool>> cells;
    if (right <= left) return cells;
    const int width = (right - left + 1) / count;
    for (int c = 0; c < count; ++c) {
        std::vector<bool> cell;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = left + c * width; x < left + (c + 1) * width; ++x)
                cell.push_back(close_to(shot.pixel(x, y), kWhite, 60));
        cells.push_back(cell);
    }
    return cells;
}

// The number of pixels in which two cells differ, at the best of three alignments (a glyph's
// place in its cell may round to a neighbouring column).
int cell_difference(const std::vector<bool>& a, const std::vector<bool>& b, int width) {
    int best = int(a.size());
    for (int shift = -1; shift <= 1; ++shift) {
        int differ = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const int x = int(i) % width + shift;
            const bool other = x >= 0 && x < width ? b[i - std::size_t(int(i) % width) + std::size_t(x)] : false;
            differ += a[i] != other ? 1 : 0;
        }
        best = std::min(best, differ);
    }
    return best;
}

TEST(SetupProgram, DrawsItsFramelessWindowWithChineseText) {
    SetupRun run;
    ASSERT_NO_FATAL_FAILURE(run.start({}));

    // The forms' own size, no frame or title bar of the system's around it.
    const RECT rect = run.rect();
    EXPECT_EQ(rect.right - rect.left, 600);
    EXPECT_EQ(rect.bottom - rect.top, 450);
    const LONG_PTR style = GetWindowLongPtrW(run.window, GWL_STYLE);
    EXPECT_NE(style & WS_CAPTION, WS_CAPTION) << std::hex << style;
    EXPECT_EQ(style & WS_THICKFRAME, 0) << std::hex << style;

    // The home page as the screen shows it: the install button's body, and its text "立即安装".
    QImage shot;
    ASSERT_NO_FATAL_FAILURE(run.screen_once(
        "windows-home.png", [](const QImage& s) { return close_to(s.pixel(210, 315), kBrandOrange, 0); }, shot));
    EXPECT_TRUE(close_to(shot.pixel(210, 315), kBrandOrange, 0)) << std::hex << shot.pixel(210, 315);
    // The banner's sail, decoded from the JPEG.
    EXPECT_TRUE(close_to(shot.pixel(314, 147), 0xFFF1E0, 24)) << std::hex << shot.pixel(314, 147);
    const QRect button_text(230, 316, 140, 28);
    const auto cells = text_cells(shot, button_text, 4);
    ASSERT_EQ(cells.size(), 4u) << "no text on the install button";
    const int cell_width = int(cells[0].size()) / button_text.height();
    int white = 0;
    for (const auto& cell : cells)
        for (bool pixel : cell) white += pixel ? 1 : 0;
    EXPECT_GT(white, 40) << "no text on the install button";
    // Four different characters, not one box four times.
    for (std::size_t a = 0; a < cells.size(); ++a)
        for (std::size_t b = a + 1; b < cells.size(); ++b)
            EXPECT_GT(cell_difference(cells[a], cells[b], cell_width), 10) << "characters " << a << " and " << b;

    ASSERT_NO_FATAL_FAILURE(run.close());
}

// One file is the whole program: started alone from its folder it shows its window, and its folder
// still holds nothing but the program.
TEST(SetupProgram, RunsAloneFromAnEmptyFolder) {
    SetupRun run;
    ASSERT_NO_FATAL_FAILURE(run.start({}));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(run.program.parent_path()))
        names.push_back(path_to_utf8(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"VorpaSetup.exe"});
    ASSERT_NO_FATAL_FAILURE(run.close());
}

// The window's (small) and the taskbar's (big) icons are icon resource 1 of the program: with no
// icon of its own set, a window shows its class's icons, which the toolkit loads by name.
TEST(SetupProgram, WindowAndTaskbarIconsAreIconResourceOne) {
    VORPA_SKIP_UNDER_WINE("class-icon-of-another-process");
    SetupRun run;
    ASSERT_NO_FATAL_FAILURE(run.start({}));
    struct IconCase {
        WPARAM kind;
        int class_index;
        int size;
    };
    for (IconCase icon : {IconCase{ICON_SMALL, GCLP_HICONSM, GetSystemMetrics(SM_CXSMICON)},
                          IconCase{ICON_BIG, GCLP_HICON, GetSystemMetrics(SM_CXICON)}}) {
        SCOPED_TRACE(icon.kind == ICON_BIG ? "taskbar icon" : "window icon");
        auto shown = reinterpret_cast<HICON>(SendMessageW(run.window, WM_GETICON, icon.kind, 0));
        if (!shown) shown = reinterpret_cast<HICON>(GetClassLongPtrW(run.window, icon.class_index));
        HICON own = program_icon(icon.size);
        ASSERT_NE(own, nullptr) << "the program has no icon resource 1";
        EXPECT_NE(shown, nullptr) << "the window has no such icon";
        if (shown) {
            EXPECT_EQ(icon_pixels(shown, icon.size), icon_pixels(own, icon.size));
        }
        DestroyIcon(own);
    }

    ASSERT_NO_FATAL_FAILURE(run.close());
}

TEST(SetupProgram, UninstallWithoutRegistrationShowsItsPageOnTheScreen) {
    SetupRun run;
    ASSERT_NO_FATAL_FAILURE(run.start({"--uninstall"}));
    // Drawn once the page's light background covers most of the window.
    QImage shot;
    ASSERT_NO_FATAL_FAILURE(run.screen_once("windows-uninstall-unregistered.png", [](const QImage& s) {
        int light = 0, all = 0;
        for (int y = 0; y < s.height(); y += 8)
            for (int x = 0; x < s.width(); x += 8, ++all) light += qGray(s.pixel(x, y)) > 200 ? 1 : 0;
        return light * 4 > all;
    }, shot));
    // Not the install page: its orange install button does not show. The uninstall page's title
    // ("卸载柏舟AI") and the missing registration's message below the empty directory field are
    // drawn in their places.
    EXPECT_FALSE(close_to(shot.pixel(210, 315), kBrandOrange, 0));
    auto dark_pixels = [&shot](QRect area) {
        int dark = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) dark += qGray(shot.pixel(x, y)) < 128 ? 1 : 0;
        return dark;
    };
    EXPECT_GT(dark_pixels(QRect(20, 300, 100, 22)), 40) << "no title";
    EXPECT_EQ(dark_pixels(QRect(40, 334, 500, 20)), 0) << "the directory field is not empty";
    EXPECT_GT(dark_pixels(QRect(25, 368, 200, 18)), 40) << "no message";
    ASSERT_NO_FATAL_FAILURE(run.close());
}

}  // namespace
}  // namespace vorpa::shell
