// Icon resource 1 of VorpaSetup.exe: the window's icon is loaded from it at 16 x 16 pixels, the
// taskbar's at the system's default icon size. Both must come out as the program's own picture
// (the boat on the title orange, with transparent corners), not a stand-in of the system's.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct LoadedIcon {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top row first

    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

// Loads the icon resource of this program by its identifier, and reads its colour bitmap.
LoadedIcon load_icon(const wchar_t* resource, int size, UINT flags) {
    LoadedIcon loaded;
    auto icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), resource, IMAGE_ICON, size, size, flags));
    EXPECT_NE(icon, nullptr) << "LoadImageW: error " << GetLastError();
    if (!icon)
        return loaded;
    ICONINFO info{};
    EXPECT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) == sizeof bitmap) {
        loaded.width = bitmap.bmWidth;
        loaded.height = bitmap.bmHeight;
        BITMAPINFO format{};
        format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        format.bmiHeader.biWidth = bitmap.bmWidth;
        format.bmiHeader.biHeight = -bitmap.bmHeight;  // top row first
        format.bmiHeader.biPlanes = 1;
        format.bmiHeader.biBitCount = 32;
        format.bmiHeader.biCompression = BI_RGB;
        loaded.pixels.resize(std::size_t(bitmap.bmWidth) * std::size_t(bitmap.bmHeight));
        HDC screen = GetDC(nullptr);
        EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, UINT(bitmap.bmHeight), loaded.pixels.data(), &format, DIB_RGB_COLORS),
                  bitmap.bmHeight);
        ReleaseDC(nullptr, screen);
    } else {
        ADD_FAILURE() << "the icon resource has no colour bitmap";
    }
    if (info.hbmColor)
        DeleteObject(info.hbmColor);
    if (info.hbmMask)
        DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    return loaded;
}

TEST(SetupResources, IconOneIsTheProgramsPictureAtTheWindowAndTaskbarSizes) {
    struct Case {
        const char* use;
        int requested;
        UINT flags;
        int expected;
    };
    const Case cases[] = {
        {"window icon", 16, LR_DEFAULTCOLOR, 16},
        {"taskbar icon", 0, LR_DEFAULTCOLOR | LR_DEFAULTSIZE, GetSystemMetrics(SM_CXICON)},
    };
    // Icon resource 1, and the same picture under the name that the toolkit's window class
    // loads its title bar and taskbar icons by.
    for (const wchar_t* resource : {static_cast<const wchar_t*>(MAKEINTRESOURCEW(1)), L"IDI_ICON1"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.use);
            SCOPED_TRACE(IS_INTRESOURCE(resource) ? "icon resource 1" : "IDI_ICON1");
            const LoadedIcon icon = load_icon(resource, c.requested, c.flags);
            ASSERT_EQ(icon.width, c.expected);
            ASSERT_EQ(icon.height, c.expected);
            const int s = icon.width;
            // The title orange at the left edge, the hull's brown and the sail's cream; the corners
            // outside the rounded square are (nearly) transparent.
            EXPECT_EQ(icon.at(1, s / 2), 0xFFFF911Cu);
            EXPECT_EQ(icon.at(s / 2, s * 51 / 64), 0xFFC95F0Eu);
            EXPECT_EQ(icon.at(s * 40 / 64, s * 30 / 64), 0xFFFFF1E0u);
            EXPECT_LT(icon.at(0, 0) >> 24, 16u);
            EXPECT_LT(icon.at(s - 1, s - 1) >> 24, 16u);
        }
    }
}

}  // namespace
