// VorpaSetup.exe, the one file a user downloads, copied alone into an empty folder and started
// from there, as a user starts it from the browser's download folder, on a display of its own:
// its window read back through the system as the user sees it (size, frame, icons, the pixels on
// the screen). The screen pictures are kept as the run's artifacts.
#include <gtest/gtest.h>

#include <windows.h>

#include <QImage>

#include <array>
#include <cstdlib>
#include <vector>

#include "setup_run_win32.h"
#include "support/program_window_win32.h"
#include "support/wine_skips.h"

namespace vorpa::shell {
namespace {

namespace fs = std::filesystem;
using test::close_to;
using test::kSetupProgram;
using test::SetupRun;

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
