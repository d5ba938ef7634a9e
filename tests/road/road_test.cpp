// A Chinese user's whole road with the one file a user downloads, under Wine as the user meets
// Windows: a fresh prefix whose user is 张伟 (profile, LOCALAPPDATA, APPDATA, Programs and Desktop
// all under C:\users\张伟), VorpaSetup.exe copied alone into an empty download folder and started
// from there with nothing of Qt anywhere on the search path. Its window is driven with the
// system's mouse and keyboard input at the places the window's fixed layout gives, and read back
// from the screen; after each step the test looks at the machine itself: files, the registry
// through the registry API, the shortcuts through the shell, the running product.
//
// The steps build on each other and run in order in one process (road-run.sh gives them the
// prefix, a drive D:, a display and the demo release service, once with the release and once with
// a newer one):
//   1. install into the default folder;
//   2. a folder typed with Chinese characters on drive D: is refused while the first is
//      registered (one registered install per user), and nothing is written there;
//   3. uninstall as Settings does: the registered UninstallString started as it is; a file the
//      user made in the folder stays;
//   4. install into the typed Chinese folder on D:;
//   5. upgrade that install to the newer release;
//   6. uninstall it as Settings does.
#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include <QImage>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/path_text.h"
#include "core/product.h"
#include "core/sha256.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/system_queries.h"
#include "support/child_process.h"
#include "support/demo_service.h"
#include "support/links.h"
#include "support/process_end.h"
#include "support/program_window_win32.h"
#include "support/temp_dir.h"

namespace vorpa {
namespace {

namespace fs = std::filesystem;
using test::close_to;
using test::EnvGuard;
using test::ProgramWindow;
using test::read_file;

const fs::path kBuiltSetup = VORPA_ROAD_SETUP_PROGRAM;
const fs::path kProduct = VORPA_ROAD_PRODUCT;
const fs::path kNextProduct = VORPA_ROAD_NEXT_PRODUCT;
const fs::path kUpdater = VORPA_ROAD_UPDATER;
const fs::path kSeedRuntime = VORPA_ROAD_SEED_RUNTIME;
const fs::path kArtifacts = VORPA_ROAD_ARTIFACT_DIR;

// ---- the window's fixed places (600 × 450, no frame; the page area starts at y 278) ----

// Home page: the install button's body, and its middle.
constexpr POINT kInstallButtonBody{210, 315};
constexpr POINT kInstallButton{300, 330};
// The agreement check box at the bottom left: the middle of its box, and the inside of the box,
// where the tick is drawn; on the home page, and on the custom install page.
constexpr POINT kAgreementHome{41, 419};
constexpr RECT kAgreementHomeBox{29, 408, 53, 432};
constexpr POINT kAgreementCustom{41, 411};
constexpr RECT kAgreementCustomBox{29, 400, 53, 424};
// "自定义安装  ›" at the bottom right of the home page.
constexpr POINT kCustomInstallLink{534, 419};
// The directory field of the directory page.
constexpr POINT kDirectoryField{240, 344};
// The button at the right end of the lower button row: a point of its body clear of the text, and
// its middle ("安装" / "修复或安装" on the directory page, "确认卸载" on the uninstall page, "关闭"
// on the result page).
constexpr POINT kLastButtonBody{471, 406};
constexpr POINT kLastButton{523, 419};

// The page area below the banner.
constexpr RECT kPageArea{1, 278, 599, 449};
// The title bar's close button ("关闭窗口") at the top right.
constexpr POINT kTitleCloseButton{574, 23};

constexpr QRgb kBrandOrange = 0xFFA500;
constexpr QRgb kBrandOrangeHovered = 0xF29500;

bool orange_at(const QImage& shot, POINT at) {
    const QRgb shown = shot.pixel(at.x, at.y);
    return close_to(shown, kBrandOrange, 0) || close_to(shown, kBrandOrangeHovered, 0);
}

// The pixels of an area of the window, to see that a click changed what it draws.
std::vector<QRgb> area_pixels(const QImage& shot, RECT area) {
    std::vector<QRgb> pixels;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) pixels.push_back(shot.pixel(x, y));
    return pixels;
}

// Whether the check box's tick is drawn inside its box.
bool ticked(const QImage& shot, RECT box) {
    int dark = 0;
    for (QRgb pixel : area_pixels(shot, box)) dark += qGray(pixel) < 100 ? 1 : 0;
    return dark > 20;
}

// ---- the machine ----

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    fs::path folder;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &text))) folder = text;
    CoTaskMemFree(text);
    return folder;
}

std::wstring lower(std::wstring text) {
    CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

std::optional<std::string> registry_text(std::string_view name) {
    auto key = platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
    if (!key) return std::nullopt;
    auto text = key->query_text(name);
    if (!text) return std::nullopt;
    return *text;
}

bool registered() { return platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath).ok(); }

bool file_contains(const fs::path& file, const std::string& text) {
    return read_file(file).find(text) != std::string::npos;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// What the road shares from step to step: the user's folders, the downloaded program, the two
// releases.
struct Road {
    fs::path profile = known_folder(FOLDERID_Profile);
    fs::path local = known_folder(FOLDERID_LocalAppData);
    fs::path roaming = known_folder(FOLDERID_RoamingAppData);
    fs::path programs = known_folder(FOLDERID_Programs);
    fs::path desktop = known_folder(FOLDERID_Desktop);
    fs::path download_dir = profile / "Downloads" / path_from_utf8("浏览器下载");
    fs::path setup = download_dir / "VorpaSetup.exe";
    fs::path data_dir = local / "VorpaInstaller";
    fs::path default_dir = local / "Programs" / "Vorpa";
    fs::path custom_dir = path_from_utf8("D:\\柏舟 应用\\Vorpa");
    fs::path start_menu_link = programs / path_from_utf8("柏舟AI.lnk");
    fs::path desktop_link = desktop / path_from_utf8("柏舟AI.lnk");
    fs::path product_pid = fs::temp_directory_path() / "road-product.pid";
    std::unique_ptr<test::DemoService> release;
    std::unique_ptr<test::DemoService> newer;
    std::vector<std::unique_ptr<EnvGuard>> settings;

    // The installer's settings point at one of the two services.
    void use_service(const test::DemoService& service) {
        settings.clear();
        auto set = [this](const char* name, std::string value) {
            settings.push_back(std::make_unique<EnvGuard>(name, std::move(value)));
        };
        set("VORPA_SETUP_PRIMARY_ORIGIN", service.origin());
        set("VORPA_SETUP_MIRROR_ORIGIN", service.origin());
        set("VORPA_SETUP_WEB_ORIGIN", service.origin());
        set("VORPA_SETUP_WEBVIEW2_URL", service.origin() + "/webview2/MicrosoftEdgeWebview2Setup.exe");
        set("VORPA_SETUP_EXTRA_CA_FILE", path_to_utf8(service.ca_file()));
        // The demo product tells its process id, so that the test can close it as the user would.
        set("VORPA_DEMO_PRODUCT_PID_FILE", path_to_utf8(product_pid));
    }

    // The downloaded program started by a double click: from its folder, with no arguments.
    void start_setup(ProgramWindow& window, const char* home_picture) {
        const auto started = std::chrono::steady_clock::now();
        auto process = platform::start_process(setup, {.working_directory = download_dir});
        ASSERT_TRUE(process) << process.error().text();
        ASSERT_TRUE(window.find(setup, std::chrono::seconds(120))) << "no window of VorpaSetup.exe showed";
        const RECT r = window.rect();
        EXPECT_EQ(r.right - r.left, 600);
        EXPECT_EQ(r.bottom - r.top, 450);
        ASSERT_TRUE(window.wait_until_shown([](const QImage& s) { return orange_at(s, kInstallButtonBody); },
                                            std::chrono::seconds(120), kArtifacts, home_picture))
            << "the home page's button did not show";
        // For the record: how long a user waits for the first page.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("VorpaSetup.exe drew its home page %lld ms after its start\n", static_cast<long long>(waited.count()));
    }

    // Ticks the agreement check box at the point, and sees it drawn ticked.
    void accept_agreement(const ProgramWindow& window, POINT at, RECT box) {
        ASSERT_FALSE(ticked(window.grab(), box)) << "the agreement is ticked before the user ticks it";
        ASSERT_NO_FATAL_FAILURE(window.click(at));
        ASSERT_TRUE(window.wait_until_shown([box](const QImage& s) { return ticked(s, box); }, std::chrono::seconds(30),
                                            kArtifacts, "road-agreement.png"))
            << "the agreement check box was not ticked";
    }

    // The install button pressed: the page gives way to the progress page (or the installer has
    // already finished and closed).
    void press_and_leave_page(const ProgramWindow& window, POINT button, POINT body) {
        ASSERT_NO_FATAL_FAILURE(window.click(button));
        const bool left = wait_until(
            [&] {
                if (window.exit_code_when_ended(std::chrono::seconds(0))) return true;
                const QImage shot = window.grab();
                return shot.width() >= 600 && shot.height() >= 450 && !orange_at(shot, body);
            },
            std::chrono::seconds(60));
        if (!left) window.save_screen(kArtifacts, "road-page-stayed.png");
        ASSERT_TRUE(left) << "the page stayed after its button was pressed";
    }

    // An install or upgrade ends with the product ready: the installer closes itself with status 0.
    void expect_installer_done(const ProgramWindow& window) {
        auto code = window.exit_code_when_ended(std::chrono::seconds(300));
        if (!code) window.save_screen(kArtifacts, "road-not-ended.png");
        ASSERT_TRUE(code) << "the installer did not end; its log:\n" << read_file(data_dir / "install.log");
        EXPECT_EQ(*code, 0u);
    }

    // The installed release in a directory: its files, our uninstall.exe, the owned-files list,
    // the registration and both shortcuts pointing at it, the product running from it and ready.
    void expect_installed(const fs::path& dir, const test::DemoService& service, const fs::path& product) {
        SCOPED_TRACE(path_to_utf8(dir));
        EXPECT_EQ(read_file(dir / "vorpa.exe"), read_file(product));
        EXPECT_EQ(read_file(dir / "resources" / "update" / "update.exe"), read_file(kUpdater));
        const std::string setup_bytes = read_file(setup);
        EXPECT_EQ(read_file(dir / "uninstall.exe"), setup_bytes);
        EXPECT_EQ(read_file(data_dir / "VorpaSetup.exe"), setup_bytes);
        const std::string owned = read_file(dir / ".vorpa-install-owned.json");
        EXPECT_NE(owned.find("\"resources/update/update.exe\""), std::string::npos) << owned;

        EXPECT_EQ(registry_text("DisplayName"), "柏舟AI");
        EXPECT_EQ(registry_text("DisplayVersion"), service.version());
        EXPECT_EQ(registry_text("InstallLocation"), path_to_utf8(dir));
        EXPECT_EQ(registry_text("DisplayIcon"), path_to_utf8(dir / "vorpa.exe"));
        EXPECT_EQ(registry_text("Publisher"), "baizhou");
        EXPECT_EQ(registry_text("UninstallString"), "\"" + path_to_utf8(data_dir / "VorpaSetup.exe") + "\" --uninstall");
        EXPECT_EQ(registry_text("UninstallEntrySha256"), sha256_hex(setup_bytes));
        EXPECT_EQ(registry_text("StartMenuShortcut"), path_to_utf8(start_menu_link));
        EXPECT_EQ(registry_text("DesktopShortcut"), path_to_utf8(desktop_link));
        for (const fs::path& link : {start_menu_link, desktop_link}) {
            ASSERT_TRUE(fs::exists(link)) << path_to_utf8(link);
            // Its target as the shell reads it back (IShellLinkW).
            const std::string fields = test::shell_link_contents(read_file(link));
            EXPECT_NE(fields.find("Target=" + path_to_utf8(dir / "vorpa.exe") + "\n"), std::string::npos) << fields;
        }

        EXPECT_TRUE(file_contains(data_dir / "install.log", "Vorpa " + service.version() + " 已安装，主界面已就绪"));
        EXPECT_FALSE(platform::ensure_app_not_running(dir).ok()) << "the product does not run from the directory";
        ProgramWindow product_window;
        EXPECT_TRUE(product_window.find(dir / "vorpa.exe", std::chrono::seconds(30))) << "no window of the product";
    }

    // From the home page to the directory page, where the folder is typed over the one shown and
    // the agreement ticked.
    void type_custom_folder(const ProgramWindow& window, const char* picture) {
        ASSERT_NO_FATAL_FAILURE(window.click(kCustomInstallLink));
        ASSERT_TRUE(window.wait_until_shown([](const QImage& s) { return orange_at(s, kLastButtonBody); },
                                            std::chrono::seconds(60), kArtifacts, "road-directory-page.png"))
            << "the directory page did not show";
        ASSERT_NO_FATAL_FAILURE(window.click(kDirectoryField));
        ASSERT_NO_FATAL_FAILURE(window.press_chord(VK_CONTROL, 'A'));
        ASSERT_NO_FATAL_FAILURE(window.type_text(custom_dir.wstring()));
        ASSERT_NO_FATAL_FAILURE(accept_agreement(window, kAgreementCustom, kAgreementCustomBox));
        window.save_screen(kArtifacts, picture);
    }

    // Settings › Apps starts the registered command line as it is; the maintenance copy's window
    // asks for the confirmation and shows the result, both given with the mouse. Afterwards the
    // registration, the shortcuts and the owned files are gone, and a file the user made in the
    // folder stays.
    void uninstall_as_settings(const fs::path& dir, const std::string& prefix) {
        const fs::path user_file = dir / path_from_utf8("我的笔记.txt");
        test::write_file(user_file, "张伟的笔记");
        const std::optional<std::string> command = registry_text("UninstallString");
        ASSERT_TRUE(command);
        std::wstring line = path_from_utf8(*command).wstring();
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION started{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
            << GetLastError();
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);

        ProgramWindow window;
        ASSERT_TRUE(window.find(data_dir / "VorpaSetup.exe", std::chrono::seconds(120)))
            << "no window of the maintenance copy showed";
        ASSERT_TRUE(window.wait_until_shown([](const QImage& s) { return orange_at(s, kLastButtonBody); },
                                            std::chrono::seconds(120), kArtifacts, (prefix + "-uninstall.png").c_str()))
            << "the uninstall page's confirm button did not show";
        EXPECT_TRUE(fs::exists(dir / "vorpa.exe")) << "nothing is removed before the confirmation";
        const std::uintmax_t log_size = fs::file_size(data_dir / "install.log");
        ASSERT_NO_FATAL_FAILURE(window.click(kLastButton));

        ASSERT_TRUE(wait_until([&] { return read_file(data_dir / "install.log").find("已卸载受管程序文件，录音和设置已保留", log_size) != std::string::npos; },
                               std::chrono::seconds(180)))
            << "the uninstall did not finish";
        ASSERT_TRUE(window.wait_until_shown([](const QImage& s) { return orange_at(s, kLastButtonBody); },
                                            std::chrono::seconds(60), kArtifacts, (prefix + "-uninstalled.png").c_str()))
            << "the result page's close button did not show";
        ASSERT_NO_FATAL_FAILURE(window.click(kLastButton));
        EXPECT_EQ(window.exit_code_when_ended(std::chrono::seconds(60)).value_or(0xFFFFFFFF), 0u) << "the window did not close";

        EXPECT_FALSE(registered());
        EXPECT_FALSE(fs::exists(start_menu_link));
        EXPECT_FALSE(fs::exists(desktop_link));
        for (const char* name : {"vorpa.exe", "uninstall.exe", ".vorpa-install-owned.json", "resources"})
            EXPECT_FALSE(fs::exists(dir / name)) << name;
        EXPECT_EQ(read_file(user_file), "张伟的笔记");
    }

    // The user closes the product.
    void close_product(const fs::path& dir) {
        ASSERT_TRUE(fs::exists(product_pid));
        const std::int64_t pid = std::stoll(read_file(product_pid));
        ASSERT_TRUE(test::end_process_by_id(pid));
        ASSERT_TRUE(wait_until([&] { return platform::ensure_app_not_running(dir).ok(); }, std::chrono::seconds(60)));
        fs::remove(product_pid);
    }
};

Road* g_road = nullptr;

class ChineseUserRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_road = new Road;
        g_road->release = std::make_unique<test::DemoService>(test::DemoServiceOptions{.info_variable = "VORPA_DEMO_SERVICE_INFO"});
        g_road->newer = std::make_unique<test::DemoService>(test::DemoServiceOptions{.info_variable = "VORPA_DEMO_NEWER_SERVICE_INFO"});
    }
    static void TearDownTestSuite() {
        delete g_road;
        g_road = nullptr;
    }
    void SetUp() override {
        // A step after a failed one would only fail for the same reason.
        if (failed_) GTEST_SKIP() << "an earlier step of the road failed";
    }
    void TearDown() override {
        if (HasFailure()) failed_ = true;
    }
    Road& road = *g_road;
    static inline bool failed_ = false;
};

// The user as the road meets them: a Chinese profile, the program alone in a download folder,
// nothing of Qt to be found.
TEST_F(ChineseUserRoad, Step0_TheMachine) {
    EXPECT_EQ(lower(road.profile.wstring()), lower(path_from_utf8("C:\\users\\张伟").wstring()));
    for (const fs::path& folder : {road.local, road.roaming, road.programs, road.desktop})
        EXPECT_EQ(lower(folder.wstring()).rfind(lower(road.profile.wstring()) + L"\\", 0), 0u) << path_to_utf8(folder);
    for (const char* variable : {"USERPROFILE", "LOCALAPPDATA", "APPDATA"}) {
        const wchar_t* value = _wgetenv(fs::path(variable).wstring().c_str());
        ASSERT_NE(value, nullptr) << variable;
        EXPECT_EQ(lower(value).rfind(lower(road.profile.wstring()), 0), 0u) << variable;
    }
    EXPECT_EQ(_wgetenv(L"WINEPATH"), nullptr);
    wchar_t found[MAX_PATH];
    EXPECT_EQ(SearchPathW(nullptr, L"Qt6Core.dll", nullptr, MAX_PATH, found, nullptr), 0u) << "Qt is on the search path";
    EXPECT_EQ(SearchPathW(nullptr, L"libstdc++-6.dll", nullptr, MAX_PATH, found, nullptr), 0u)
        << "the mingw runtime is on the search path";
    EXPECT_FALSE(registered());

    // The browser's download folder holds the one file.
    ASSERT_FALSE(fs::exists(road.download_dir));
    fs::create_directories(road.download_dir);
    fs::copy_file(kBuiltSetup, road.setup);
    std::vector<fs::path> held;
    for (const auto& entry : fs::directory_iterator(road.download_dir)) held.push_back(entry.path().filename());
    EXPECT_EQ(held, std::vector<fs::path>{"VorpaSetup.exe"});

    // A WebView2 runtime is present, as on most Windows 10 and 11 machines.
    EXPECT_EQ(test::run_to_end(kSeedRuntime), 0u);
    ASSERT_NE(road.release->version(), road.newer->version());
}

TEST_F(ChineseUserRoad, Step1_InstallIntoTheDefaultFolder) {
    road.use_service(*road.release);
    ProgramWindow window;
    ASSERT_NO_FATAL_FAILURE(road.start_setup(window, "road-1-home.png"));
    ASSERT_NO_FATAL_FAILURE(road.accept_agreement(window, kAgreementHome, kAgreementHomeBox));
    window.save_screen(kArtifacts, "road-1-agreed.png");
    ASSERT_NO_FATAL_FAILURE(road.press_and_leave_page(window, kInstallButton, kInstallButtonBody));
    ASSERT_NO_FATAL_FAILURE(road.expect_installer_done(window));

    EXPECT_EQ(lower(road.default_dir.wstring()), lower(path_from_utf8("C:\\users\\张伟\\AppData\\Local\\Programs\\Vorpa").wstring()));
    ASSERT_NO_FATAL_FAILURE(road.expect_installed(road.default_dir, *road.release, kProduct));
    ASSERT_NO_FATAL_FAILURE(road.close_product(road.default_dir));
}

TEST_F(ChineseUserRoad, Step2_AnotherFolderIsRefusedWhileOneIsRegistered) {
    road.use_service(*road.release);
    ASSERT_TRUE(fs::is_directory("D:\\")) << "the prefix has no drive D:";
    ProgramWindow window;
    ASSERT_NO_FATAL_FAILURE(road.start_setup(window, "road-2-home.png"));
    ASSERT_NO_FATAL_FAILURE(road.type_custom_folder(window, "road-2-typed-folder.png"));
    const std::uintmax_t log_size = fs::file_size(road.data_dir / "install.log");
    const std::vector<QRgb> directory_page = area_pixels(window.grab(), kPageArea);
    ASSERT_NO_FATAL_FAILURE(window.click(kLastButton));
    const std::string refusal = "另一个安装目录已有当前用户维护登记，请选择该目录";
    ASSERT_TRUE(wait_until([&] { return read_file(road.data_dir / "install.log").find(refusal, log_size) != std::string::npos; },
                           std::chrono::seconds(120)))
        << "the install into another folder was not refused";
    // The window says so; the user closes it.
    ASSERT_TRUE(window.wait_until_shown([&](const QImage& s) { return area_pixels(s, kPageArea) != directory_page; },
                                        std::chrono::seconds(30), kArtifacts, "road-2-refused.png"));
    ASSERT_NO_FATAL_FAILURE(window.click(kTitleCloseButton));
    EXPECT_EQ(window.exit_code_when_ended(std::chrono::seconds(60)).value_or(0xFFFFFFFF), 0u) << "the window did not close";

    EXPECT_FALSE(fs::exists(road.custom_dir.parent_path())) << "something was written on the way to the refused folder";
    EXPECT_EQ(registry_text("InstallLocation"), path_to_utf8(road.default_dir));
    EXPECT_EQ(read_file(road.default_dir / "vorpa.exe"), read_file(kProduct));
}

TEST_F(ChineseUserRoad, Step3_UninstallTheDefaultFolderAsSettingsStartsIt) {
    ASSERT_NO_FATAL_FAILURE(road.uninstall_as_settings(road.default_dir, "road-3"));
}

TEST_F(ChineseUserRoad, Step4_InstallIntoTheTypedChineseFolderOnDriveD) {
    road.use_service(*road.release);
    ProgramWindow window;
    ASSERT_NO_FATAL_FAILURE(road.start_setup(window, "road-4-home.png"));
    ASSERT_NO_FATAL_FAILURE(road.type_custom_folder(window, "road-4-typed-folder.png"));
    ASSERT_NO_FATAL_FAILURE(road.press_and_leave_page(window, kLastButton, kLastButtonBody));
    ASSERT_NO_FATAL_FAILURE(road.expect_installer_done(window));
    ASSERT_NO_FATAL_FAILURE(road.expect_installed(road.custom_dir, *road.release, kProduct));
    ASSERT_NO_FATAL_FAILURE(road.close_product(road.custom_dir));
}

TEST_F(ChineseUserRoad, Step5_UpgradeToTheNewerRelease) {
    road.use_service(*road.newer);
    ProgramWindow window;
    ASSERT_NO_FATAL_FAILURE(road.start_setup(window, "road-5-home.png"));
    // The directory page of the installed folder offers the repair or install of the newer release.
    ASSERT_NO_FATAL_FAILURE(window.click(kCustomInstallLink));
    ASSERT_TRUE(window.wait_until_shown([](const QImage& s) { return orange_at(s, kLastButtonBody); },
                                        std::chrono::seconds(60), kArtifacts, "road-5-directory.png"));
    ASSERT_NO_FATAL_FAILURE(road.accept_agreement(window, kAgreementCustom, kAgreementCustomBox));
    ASSERT_NO_FATAL_FAILURE(road.press_and_leave_page(window, kLastButton, kLastButtonBody));
    ASSERT_NO_FATAL_FAILURE(road.expect_installer_done(window));
    ASSERT_NO_FATAL_FAILURE(road.expect_installed(road.custom_dir, *road.newer, kNextProduct));
    ASSERT_NO_FATAL_FAILURE(road.close_product(road.custom_dir));
}

TEST_F(ChineseUserRoad, Step6_UninstallAsSettingsStartsIt) {
    ASSERT_NO_FATAL_FAILURE(road.uninstall_as_settings(road.custom_dir, "road-6"));
}

}  // namespace
}  // namespace vorpa
