// The newcomer's road, end to end: the demo release service runs as a real HTTPS server on
// loopback, and the real installer (shell, task flows and window forms, in this process under
// the offscreen platform) is driven the way a person drives it: its buttons are found by the role
// and label they give assistive technology, and clicked with mouse events at their place on the
// window. Afterwards the test looks at what the installer left on the machine.
//
// In the Windows build the same road runs under Wine on a display of its own with the Windows
// platform plugin and the software renderer; the service is the Linux build's, serving the
// Windows demo programs (support/remote_demo_service.cpp), the registry is the test user's
// redirected hive and the shortcuts are real .lnk files. There the uninstall also runs as the
// user starts it: the install directory's uninstall.exe as a program of its own, which hands over
// to the maintenance copy, whose window is clicked with the system's mouse input.
//
// The installer that installs here is this program: the copies an install leaves (uninstall.exe,
// the maintenance copy) are copies of it, and started under those names it runs as the installer
// (main, at the end).
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#if QT_CONFIG(accessibility)
#include <QAccessible>
#else
#include <QQmlEngine>

#include "accessible_properties.h"
#endif

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "core/path_text.h"
#include "core/product.h"
#include "core/settings.h"
#include "core/sha256.h"
#include "core/unicode_case.h"
#include "deploy/webview2_runtime.h"
#include "platform/environment.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/program_arguments.h"
#include "platform/registry.h"
#include "platform/system_queries.h"
#include "shell/installer_main.h"
#include "shell/launch_mode.h"
#include "shell/qt/qt_installer_main.h"
#include "shown_window.h"
#include "support/child_process.h"
#include "support/demo_programs.h"
#include "support/links.h"
#include "support/network_env.h"
#include "support/process_end.h"
#include "support/temp_dir.h"
#include "support/user_registry.h"

#ifdef _WIN32
#include <windows.h>

#include <uiautomation.h>

#include "support/program_window_win32.h"
#include "support/uia_provider_win32.h"
#endif

namespace vorpa {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::read_file;

constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.baizhou.vorpa.Setup";

int g_argc = 1;
char g_program[] = "test_e2e";
char* g_argv[] = {g_program, nullptr};

// ---- the window, as a person (or an assistive technology) sees it ----

using test::shown_window;

void collect_items(QQuickItem* item, std::vector<QQuickItem*>& out) {
    out.push_back(item);
    for (QQuickItem* child : item->childItems()) collect_items(child, out);
}

// What an item gives assistive technology: its role, its name, whether it is disabled or checked.
// Where the toolkit has accessibility, its own interface says it. Where it has none (the Windows
// kit), the role and name the forms declare say it (ui/accessible_properties.h), and for the
// toolkit's ready-made controls, which declare no role, their kind and text, as the toolkit's
// interface would.
enum class Role { Other, Button, CheckBox, StaticText };

struct Access {
    Role role = Role::Other;
    QString name;
    bool disabled = false;
    bool checked = false;
};

#if QT_CONFIG(accessibility)
std::optional<Access> access_of(QQuickItem* item) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(item);
    if (!node || !node->isValid()) return std::nullopt;
    Access access;
    switch (node->role()) {
    case QAccessible::Button: access.role = Role::Button; break;
    case QAccessible::CheckBox: access.role = Role::CheckBox; break;
    case QAccessible::StaticText: access.role = Role::StaticText; break;
    default: break;
    }
    access.name = node->text(QAccessible::Name);
    access.disabled = node->state().disabled;
    access.checked = node->state().checked;
    return access;
}
#else
std::optional<Access> access_of(QQuickItem* item) {
    using Declared = ui::AccessibleProperties;
    const auto* declared = qobject_cast<Declared*>(qmlAttachedPropertiesObject<Declared>(item, false));
    Access access;
    switch (declared ? declared->role() : Declared::NoRole) {
    case Declared::Button: access.role = Role::Button; break;
    case Declared::CheckBox: access.role = Role::CheckBox; break;
    case Declared::StaticText: access.role = Role::StaticText; break;
    case Declared::NoRole:
        if (item->inherits("QQuickCheckBox"))
            access.role = Role::CheckBox;
        else if (item->inherits("QQuickAbstractButton"))
            access.role = Role::Button;
        else if (item->inherits("QQuickText"))
            access.role = Role::StaticText;
        break;
    default: break;
    }
    access.name = declared && !declared->name().isEmpty() ? declared->name() : item->property("text").toString();
    access.disabled = !item->isEnabled();
    access.checked = item->property("checked").toBool();
    return access;
}
#endif

// The visible item with this role whose name passes the test.
QQuickItem* find_item(Role role, const std::function<bool(const QString&)>& label) {
    QQuickWindow* window = shown_window();
    if (!window) return nullptr;
    std::vector<QQuickItem*> items;
    collect_items(window->contentItem(), items);
    for (QQuickItem* item : items) {
        if (!item->isVisible() || item->width() <= 0 || item->height() <= 0) continue;
        const std::optional<Access> access = access_of(item);
        if (access && access->role == role && label(access->name)) return item;
    }
    return nullptr;
}
QQuickItem* find_item(Role role, const QString& label) {
    return find_item(role, [&](const QString& text) { return text == label; });
}
QQuickItem* button(const char* label) { return find_item(Role::Button, QString::fromUtf8(label)); }
QQuickItem* text_item(const char* label) { return find_item(Role::StaticText, QString::fromUtf8(label)); }
QQuickItem* text_containing(const char* part) {
    return find_item(Role::StaticText, [&](const QString& text) { return text.contains(QString::fromUtf8(part)); });
}

bool wait_for(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    return QTest::qWaitFor(condition, static_cast<int>(std::chrono::milliseconds(limit).count()));
}

// A left click in the middle of an enabled item, as the mouse would give it.
void click(QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    const std::optional<Access> access = access_of(item);
    ASSERT_TRUE(access && !access->disabled) << (access ? access->name.toStdString() : "an item") << " is disabled";
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre);
}

void screenshot(const QString& name) {
    QQuickWindow* window = shown_window();
    ASSERT_NE(window, nullptr);
    QDir().mkpath(QStringLiteral(VORPA_E2E_ARTIFACT_DIR));
    const QString path = QStringLiteral(VORPA_E2E_ARTIFACT_DIR) + "/" + name;
    ASSERT_TRUE(window->grabWindow().save(path)) << path.toStdString();
}

#ifdef _WIN32
// ---- another program's window, as the user sees and clicks it ----

// The button at the right end of the lower page's button row lies at x 467-578 of the window
// (600 × 450, no frame): "确认卸载" at y 402-435 on the uninstall page, "关闭" at y 395-428 on the
// result page. A point of its body clear of the text, and its middle, in both.
constexpr POINT kLastButtonBody{471, 406};
constexpr POINT kLastButtonMiddle{523, 419};
// The primary button's body: at rest, and with the mouse over it.
constexpr COLORREF kButtonBody[] = {RGB(0xFF, 0xA5, 0x00), RGB(0xF2, 0x95, 0x00)};

using test::ProgramWindow;

// Polls until the screen shows the primary button's body at the point.
bool wait_for_button_body(const ProgramWindow& window, POINT at, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const COLORREF shown = window.pixel(at);
        for (COLORREF body : kButtonBody)
            if (shown == body) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
#endif

// ---- the machine ----

std::optional<std::string> registry_text(std::string_view key_path, std::string_view name) {
    auto key = platform::open_registry_key(platform::RegistryHive::CurrentUser, key_path);
    if (!key) return std::nullopt;
    auto text = key->query_text(name);
    if (!text) return std::nullopt;
    return *text;
}

bool contains_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A user of the demo: own LOCALAPPDATA, registry stand-in, Start menu, desktop and temporary
// directory, the demo release service, and the installer's settings pointing at it.
#ifdef _WIN32
// Under Wine the window is drawn by the Windows platform plugin on the test's own display, and
// the product the installer starts (which inherits this environment) draws there too; Wine has
// no OpenGL for the scene graph.
const std::optional<std::string> kPlatformName;
const std::optional<std::string> kQuickBackend = "software";
#else
const std::optional<std::string> kPlatformName = "offscreen";
const std::optional<std::string> kQuickBackend;
#endif

class DemoRoad : public ::testing::Test {
protected:
    test::NetworkTestEnv env;
    EnvGuard temp_dir{"TMPDIR", path_to_utf8(env.dir() / "tmp")};
    EnvGuard runtime_dir{"XDG_RUNTIME_DIR", path_to_utf8(env.dir() / "runtime")};
    EnvGuard platform_name{"QT_QPA_PLATFORM", kPlatformName};
    EnvGuard quick_backend{"QT_QUICK_BACKEND", kQuickBackend};
    EnvGuard product_pid_file{"VORPA_DEMO_PRODUCT_PID_FILE", path_to_utf8(env.dir() / "product.pid")};
    std::unique_ptr<test::DemoService> service;
    std::vector<std::unique_ptr<EnvGuard>> settings;

    const fs::path local = env.dir() / "local";
    const fs::path data_dir = local / "VorpaInstaller";
    const fs::path install = local / "Programs" / "Vorpa";
    const fs::path start_menu_link = env.dir() / "data" / "applications" / path_from_utf8("柏舟AI.lnk");
    const fs::path desktop_link = env.dir() / "Desktop" / path_from_utf8("柏舟AI.lnk");

    void start(bool corrupt_package) {
        for (const char* dir : {"data/applications", "Desktop", "home", "tmp", "runtime"})
            fs::create_directories(env.dir() / dir);
        fs::permissions(env.dir() / "runtime", fs::perms::owner_all);
        env.registry().set_shell_folders(env.dir() / "data" / "applications", env.dir() / "home", env.dir() / "Desktop");
        service = test::start_demo_service(env.dir() / "service", corrupt_package);
        auto set = [this](const char* name, std::string value) {
            settings.push_back(std::make_unique<EnvGuard>(name, std::move(value)));
        };
        set("VORPA_SETUP_PRIMARY_ORIGIN", service->origin());
        set("VORPA_SETUP_MIRROR_ORIGIN", service->origin());
        set("VORPA_SETUP_WEB_ORIGIN", service->origin());
        set("VORPA_SETUP_WEBVIEW2_URL", service->origin() + "/webview2/MicrosoftEdgeWebview2Setup.exe");
        set("VORPA_SETUP_EXTRA_CA_FILE", path_to_utf8(service->ca_file()));
#ifdef _WIN32
        // The seed program would write the user's own hive: the test's hive is this process's
        // redirection. The same value, written here.
        auto runtime_key = platform::create_registry_key(platform::RegistryHive::CurrentUser, deploy::WEBVIEW2_CLIENT_KEY);
        ASSERT_TRUE(runtime_key.ok());
        ASSERT_TRUE(runtime_key->set_value("pv", platform::registry_text_value("120.0.2210.91")).ok());
#else
        ASSERT_EQ(test::run_to_end(test::kDemoSeedRuntime), 0u);
#endif
        ASSERT_TRUE(deploy::webview2_runtime_ready());
        // The installer reads its settings once per process: each case runs in a process of its own.
        const auto& loaded = process_settings();
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        if (loaded->primary_origin != service->origin())
            GTEST_SKIP() << "the settings of an earlier case are in effect: run each case in its own process";
    }

    // Starts the installer's window as the program does for these arguments. Unless a screen
    // reader is to switch it on (through the window, as on Windows), the toolkit's accessibility is
    // switched on here.
    shell::InstallerSession open_window(std::vector<std::string> arguments, bool accessibility_by_screen_reader = false) {
        shell::CommandLine command_line = shell::read_command_line(g_argc, g_argv);
        command_line.arguments = std::move(arguments);
        const shell::LaunchMode mode = shell::decide_launch_mode(shell::system_launch_facts(command_line));
        auto session = shell::open_installer_window(g_argc, g_argv, mode, shell::system_shell_services());
        if (!session) throw std::runtime_error(session.error());
#if QT_CONFIG(accessibility)
        if (!accessibility_by_screen_reader) QAccessible::setActive(true);
#else
        (void)accessibility_by_screen_reader;
#endif
        return std::move(*session);
    }

    // Accepts the agreement and presses "立即安装" on the home page.
    void accept_and_install() {
        ASSERT_TRUE(wait_for([] { return button("立即安装") != nullptr; }));
        QQuickItem* agreement = find_item(Role::CheckBox, QStringLiteral("同意柏舟AI的用户许可和隐私政策"));
        ASSERT_NE(agreement, nullptr);
        click(agreement);
        ASSERT_TRUE(wait_for([agreement] {
            const std::optional<Access> access = access_of(agreement);
            return access && access->checked;
        }));
        click(button("立即安装"));
    }

    // The first start: the home page offers the install; the product is installed, started and
    // reports ready, and the installer closes itself.
    void install_through_the_window(bool keep_screenshot) {
        auto session = open_window({});
        ASSERT_TRUE(wait_for([] { return button("立即安装") != nullptr; }));
        if (keep_screenshot) {
            ASSERT_NO_FATAL_FAILURE(screenshot(QStringLiteral("demo-home.png")));
        }
        ASSERT_NO_FATAL_FAILURE(accept_and_install());
        ASSERT_TRUE(wait_for([] { return shown_window() == nullptr; }, std::chrono::seconds(180)))
            << "status: " << session.window->get_status_text();
        EXPECT_FALSE(session.window->get_failed()) << session.window->get_status_text();
        EXPECT_EQ(session.window->get_progress(), 1.0f);
    }

    // After an uninstall: the program files, our uninstall.exe, the list, the registration and
    // the shortcuts are gone; the install directory itself and the maintenance copy stay.
    void expect_uninstalled(const std::string& installer) {
        EXPECT_TRUE(contains_line(env.log_messages(), "正在卸载 Vorpa，用户数据会保留"));
        EXPECT_TRUE(fs::is_directory(install));
        for (const char* name : {"vorpa.exe", "uninstall.exe", ".vorpa-install-owned.json", "resources"})
            EXPECT_FALSE(fs::exists(install / name)) << name;
        EXPECT_FALSE(platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKey).ok());
        EXPECT_FALSE(fs::exists(start_menu_link));
        EXPECT_FALSE(fs::exists(desktop_link));
        EXPECT_EQ(read_file(data_dir / "VorpaSetup.exe"), installer);
    }

    // Ends the demo product that the installer started, and waits until it is gone.
    void close_product() {
        const fs::path pid_file = env.dir() / "product.pid";
        ASSERT_TRUE(fs::exists(pid_file));
        const std::int64_t pid = std::stoll(read_file(pid_file));
        ASSERT_GT(pid, 1);
        ASSERT_TRUE(test::end_process_by_id(pid));
        ASSERT_TRUE(wait_for([this] { return platform::ensure_app_not_running(install).ok(); }));
    }

    std::string running_installer_bytes() const {
        auto exe = platform::current_executable_path();
        return exe ? read_file(*exe) : std::string();
    }
};

TEST_F(DemoRoad, InstallOpenAndUninstallThroughTheWindow) {
    start(false);
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string version = service->version();

    ASSERT_NO_FATAL_FAILURE(install_through_the_window(true));
    const auto log = env.log_messages();
    EXPECT_TRUE(contains_line(log, "Vorpa " + version + " 已安装，主界面已就绪"));
    EXPECT_TRUE(contains_line(log, "正在读取和验证官网下载清单"));
    EXPECT_TRUE(contains_line(log, "正在下载 Vorpa 程序包"));
    EXPECT_TRUE(contains_line(log, "正在核对 ZIP 和每个程序文件"));
    EXPECT_TRUE(contains_line(log, "程序已部署，等待 Vorpa 首个界面就绪"));
    EXPECT_FALSE(platform::ensure_app_not_running(install).ok()) << "the product runs from the install directory";

    // What the install left: program files, our uninstall.exe, the owned-files list.
    EXPECT_EQ(read_file(install / "vorpa.exe"), read_file(test::kDemoProduct));
    EXPECT_EQ(read_file(install / "resources" / "update" / "update.exe"), read_file(test::kDemoUpdater));
    const std::string installer = running_installer_bytes();
    EXPECT_EQ(read_file(install / "uninstall.exe"), installer);
    const std::string owned = read_file(install / ".vorpa-install-owned.json");
    EXPECT_NE(owned.find("\"com.baizhou.vorpa\""), std::string::npos) << owned;
    EXPECT_NE(owned.find("\"resources/update/update.exe\""), std::string::npos) << owned;
    auto installed = platform::installed_app_version(install);
    ASSERT_TRUE(installed.ok() && installed->has_value());
    // The registration, the maintenance copy and both shortcuts.
    EXPECT_EQ(registry_text(kUninstallKey, "DisplayName"), "柏舟AI");
    EXPECT_EQ(registry_text(kUninstallKey, "DisplayVersion"), version);
    EXPECT_EQ(registry_text(kUninstallKey, "InstallLocation"), path_to_utf8(install));
    EXPECT_EQ(registry_text(kUninstallKey, "DisplayIcon"), path_to_utf8(install / "vorpa.exe"));
    EXPECT_EQ(registry_text(kUninstallKey, "Publisher"), "baizhou");
    EXPECT_EQ(registry_text(kUninstallKey, "UninstallString"), "\"" + path_to_utf8(data_dir / "VorpaSetup.exe") + "\" --uninstall");
    EXPECT_EQ(registry_text(kUninstallKey, "UninstallEntrySha256"), sha256_hex(installer));
    EXPECT_EQ(registry_text(kUninstallKey, "StartMenuShortcut"), path_to_utf8(start_menu_link));
    EXPECT_EQ(registry_text(kUninstallKey, "DesktopShortcut"), path_to_utf8(desktop_link));
    EXPECT_EQ(read_file(data_dir / "VorpaSetup.exe"), installer);
    for (const fs::path& link : {start_menu_link, desktop_link}) {
        ASSERT_TRUE(fs::exists(link)) << path_to_utf8(link);
        // Its target as the shell reads it back (through IShellLinkW on Windows).
        const std::string fields = test::shell_link_contents(read_file(link));
        EXPECT_NE(fields.find("Target=" + path_to_utf8(install / "vorpa.exe") + "\n"), std::string::npos) << fields;
    }

    // The user closes the product; the second start shows the installed version.
    ASSERT_NO_FATAL_FAILURE(close_product());
    {
        auto session = open_window({});
        ASSERT_TRUE(wait_for([&] { return text_item(("当前版本 " + version).c_str()) != nullptr; }));
        EXPECT_NE(button("打开 Vorpa"), nullptr);
        EXPECT_NE(text_item("已有安装程序，直接打开"), nullptr);
        click(button("关闭窗口"));
        ASSERT_TRUE(wait_for([] { return shown_window() == nullptr; }));
    }

    // The uninstall entry starts the maintenance copy with --uninstall: confirm, see the result.
    {
        auto session = open_window({"--uninstall"});
        ASSERT_TRUE(wait_for([] { return button("确认卸载") != nullptr; }));
        EXPECT_NE(text_item("卸载柏舟AI"), nullptr);
        click(button("确认卸载"));
        ASSERT_TRUE(wait_for([] { return text_item("已卸载受管程序文件，录音和设置已保留") != nullptr; },
                             std::chrono::seconds(120)))
            << "status: " << session.window->get_status_text();
        ASSERT_NO_FATAL_FAILURE(screenshot(QStringLiteral("demo-uninstalled.png")));
        click(button("关闭"));
        ASSERT_TRUE(wait_for([] { return shown_window() == nullptr; }));
    }
    expect_uninstalled(installer);
}

#ifdef _WIN32
// The uninstall as the user starts it, after an install through the window: a double click on
// the install directory's uninstall.exe starts it from its folder as a program of its own; it
// hands over to the maintenance copy and exits, and the maintenance copy's window asks for the
// confirmation, which the mouse gives.
TEST_F(DemoRoad, UninstallProgramHandsOverAndUninstallsThroughItsWindow) {
    start(false);
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(install_through_the_window(false));
    ASSERT_NO_FATAL_FAILURE(close_product());
    const std::string installer = running_installer_bytes();
    ASSERT_EQ(read_file(install / "uninstall.exe"), installer);
    ASSERT_EQ(read_file(data_dir / "VorpaSetup.exe"), installer);

    auto uninstaller = platform::start_process(install / "uninstall.exe", {.working_directory = install});
    ASSERT_TRUE(uninstaller) << uninstaller.error().text();
    EXPECT_EQ(test::exit_code_when_ended(*uninstaller).value_or(0xFFFFFFFF), 0u) << "uninstall.exe did not hand over";

    ProgramWindow maintenance;
    ASSERT_TRUE(maintenance.find(data_dir / "VorpaSetup.exe", std::chrono::seconds(120)))
        << "no window of the maintenance copy showed";
    const RECT rect = maintenance.rect();
    EXPECT_EQ(rect.right - rect.left, 600);
    EXPECT_EQ(rect.bottom - rect.top, 450);
    // The uninstall page of the registered directory: its confirm button drawn, enabled.
    const bool confirm_shown = wait_for_button_body(maintenance, kLastButtonBody, std::chrono::seconds(120));
    maintenance.save_screen(VORPA_E2E_ARTIFACT_DIR, "windows-uninstall-confirm.png");
    ASSERT_TRUE(confirm_shown) << std::hex << "shown: " << maintenance.pixel(kLastButtonBody);
    EXPECT_TRUE(fs::exists(install / "vorpa.exe")) << "nothing is removed before the confirmation";
    ASSERT_NO_FATAL_FAILURE(maintenance.click(kLastButtonMiddle));

    // The result, then its close button in the same place.
    ASSERT_TRUE(wait_for([this] { return contains_line(env.log_messages(), "已卸载受管程序文件，录音和设置已保留"); },
                         std::chrono::seconds(180)))
        << "the uninstall did not finish";
    const bool close_shown = wait_for_button_body(maintenance, kLastButtonBody, std::chrono::seconds(60));
    maintenance.save_screen(VORPA_E2E_ARTIFACT_DIR, "windows-uninstalled.png");
    ASSERT_TRUE(close_shown) << std::hex << "shown: " << maintenance.pixel(kLastButtonBody);
    ASSERT_NO_FATAL_FAILURE(maintenance.click(kLastButtonMiddle));
    EXPECT_EQ(maintenance.exit_code_when_ended(std::chrono::seconds(60)).value_or(0xFFFFFFFF), 0u)
        << "the window did not close";

    expect_uninstalled(installer);
}
#endif

#ifdef _WIN32
// ---- a screen reader's user: the window only through UI Automation ----

using test::UiaElement;
using test::UiaWindow;

// Asks the shown window, once it is on the screen, for its UI Automation root, as the system does
// for a screen reader; the error says why there is none.
std::optional<UiaWindow> screen_reader_on_shown_window(std::string& error) {
    if (!wait_for([] { return shown_window() != nullptr && shown_window()->isExposed(); })) {
        error = "no window is shown";
        return std::nullopt;
    }
    return UiaWindow::take_root(reinterpret_cast<HWND>(shown_window()->winId()), error);
}

// Lets the window handle what is queued, one pass at a time, reading the tree after each pass,
// until the reading is done or the window is gone (the limit only ends a hang). A pass is short,
// so a page that shows for a moment is read while it shows.
bool read_tree_until(const UiaWindow& reader, const std::function<bool(const std::vector<UiaElement>&)>& done,
                     std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!shown_window()) return false;
        if (done(reader.elements_below())) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The enabled element of that control type and name, once the tree shows it.
std::optional<UiaElement> enabled_element(const UiaWindow& reader, int control_type, const std::string& name) {
    std::optional<UiaElement> found;
    read_tree_until(reader, [&](const std::vector<UiaElement>& tree) {
        for (const UiaElement& e : tree)
            if (e.control_type == control_type && e.name == name && e.enabled.value_or(false)) {
                found = e;
                return true;
            }
        return false;
    }, std::chrono::seconds(120));
    return found;
}

bool has_text(const std::vector<UiaElement>& tree, const std::string& label) {
    for (const UiaElement& e : tree)
        if (e.control_type == UIA_TextControlTypeId && e.name == label) return true;
    return false;
}

// A percentage as the progress page gives it: digits and "%".
bool is_percentage(const std::string& text) {
    return text.size() >= 2 && text.back() == '%' &&
           std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// Where the maintenance copy, started for the uninstall with this variable, writes what its screen
// reader read and pressed (screen_reader_uninstall).
constexpr const char* kScreenReaderReport = "VORPA_TEST_SCREEN_READER_REPORT";
const std::string kUninstallRead = "卸载柏舟AI\n确认卸载\n卸载完成\n已卸载受管程序文件，录音和设置已保留\n关闭\n";

// A screen reader's user installs and uninstalls with no pointer and no key. The agreement is
// toggled and "立即安装" invoked through the window's UI Automation providers, and the progress is
// read from the tree up to its end. The uninstall is started as Settings › Apps starts it (the
// maintenance copy with --uninstall), a process of its own whose window the screen reader drives
// the same way (screen_reader_uninstall): "确认卸载" invoked, the result read, "关闭" invoked.
TEST_F(DemoRoad, ScreenReaderInstallsAndUninstallsThroughUiAutomation) {
    start(false);
    if (HasFatalFailure() || IsSkipped()) return;
    const std::string version = service->version();
    {
        auto session = open_window({}, true);
        std::string error;
        std::optional<UiaWindow> reader = screen_reader_on_shown_window(error);
        ASSERT_TRUE(reader) << error;
        const auto agreement = enabled_element(*reader, UIA_CheckBoxControlTypeId, "同意柏舟AI的用户许可和隐私政策");
        ASSERT_TRUE(agreement) << "no agreement box";
        ASSERT_EQ(test::uia_toggle(*agreement), S_OK);
        // The toggle reaches the window's property as a click does.
        ASSERT_TRUE(wait_for([&] { return session.window->get_agreement_accepted(); }));
        const auto install = enabled_element(*reader, UIA_ButtonControlTypeId, "立即安装");
        ASSERT_TRUE(install) << "no enabled \"立即安装\"";
        ASSERT_EQ(test::uia_invoke(*install), S_OK);

        // The progress as a percentage, until the product is started and ready: then the page
        // reads 100%, and the installer closes itself a moment later (the result line goes to the
        // log, not to the window).
        // On a loaded machine an event pass can outlast those 350 ms, so the window may close
        // before its 100% is read: the percentages read up to then, the window closed without a
        // failure and the ready line in the log then say the same.
        std::vector<std::string> read;
        const bool read_to_the_end = read_tree_until(*reader, [&](const std::vector<UiaElement>& tree) {
            for (const UiaElement& e : tree)
                if (e.control_type == UIA_TextControlTypeId && is_percentage(e.name) && (read.empty() || read.back() != e.name))
                    read.push_back(e.name);
            return !read.empty() && read.back() == "100%";
        }, std::chrono::seconds(180));
        EXPECT_TRUE(read_to_the_end || shown_window() == nullptr)
            << "the end of the install was not read; status: " << session.window->get_status_text();
        ASSERT_FALSE(read.empty()) << "no percentage was read";
        ASSERT_TRUE(wait_for([] { return shown_window() == nullptr; }, std::chrono::seconds(60)));
        EXPECT_FALSE(session.window->get_failed()) << session.window->get_status_text();
    }
    EXPECT_TRUE(contains_line(env.log_messages(), "Vorpa " + version + " 已安装，主界面已就绪"));
    EXPECT_EQ(read_file(install / "vorpa.exe"), read_file(test::kDemoProduct));
    const std::string installer = running_installer_bytes();
    ASSERT_NO_FATAL_FAILURE(close_product());

    const fs::path report = env.dir() / "screen-reader.txt";
    auto maintenance = platform::start_process(
        data_dir / "VorpaSetup.exe",
        {.arguments = {"--uninstall"}, .added_variable = std::pair{std::string(kScreenReaderReport), path_to_utf8(report)}});
    ASSERT_TRUE(maintenance) << maintenance.error().text();
    const std::optional<std::uint32_t> code = test::exit_code_when_ended(*maintenance, std::chrono::minutes(5));
    const std::string what_was_read = fs::exists(report) ? read_file(report) : std::string("(no report)");
    EXPECT_EQ(code.value_or(0xFFFFFFFF), 0u) << what_was_read;
    EXPECT_EQ(what_was_read, kUninstallRead);
    expect_uninstalled(installer);
}

// The maintenance copy of the screen reader's road, started for the uninstall: opens its window
// as the installer does, and a screen reader reads its title, invokes "确认卸载", reads the result
// and invokes "关闭", through the window's UI Automation providers only. Each text read and button
// pressed goes to the report, one a line, and what went wrong last. 0 when the window closed after
// all of it.
int screen_reader_uninstall(int argc, char** argv, const fs::path& report) {
    std::string lines;
    const auto finish = [&](int code, const std::string& problem) {
        test::write_file(report, problem.empty() ? lines : lines + "problem: " + problem + "\n");
        return code;
    };
    shell::CommandLine command_line = shell::read_command_line(argc, argv);
    const shell::LaunchMode mode = shell::decide_launch_mode(shell::system_launch_facts(command_line));
    if (mode.kind != shell::LaunchMode::Kind::Maintain) return finish(1, "not started for the uninstall");
    auto session = shell::open_installer_window(argc, argv, mode, shell::system_shell_services());
    if (!session) return finish(1, session.error());
    std::string error;
    std::optional<UiaWindow> reader = screen_reader_on_shown_window(error);
    if (!reader) return finish(1, error);
    if (!read_tree_until(*reader, [](const std::vector<UiaElement>& tree) { return has_text(tree, "卸载柏舟AI"); },
                         std::chrono::seconds(120)))
        return finish(1, "no title \"卸载柏舟AI\"");
    lines += "卸载柏舟AI\n";
    const auto confirm = enabled_element(*reader, UIA_ButtonControlTypeId, "确认卸载");
    if (!confirm) return finish(1, "no enabled \"确认卸载\"");
    if (test::uia_invoke(*confirm) != S_OK) return finish(1, "\"确认卸载\" was not invoked");
    lines += "确认卸载\n";
    const std::string result = "已卸载受管程序文件，录音和设置已保留";
    if (!read_tree_until(*reader, [&](const std::vector<UiaElement>& tree) {
            return has_text(tree, "卸载完成") && has_text(tree, result);
        }, std::chrono::seconds(180)))
        return finish(1, "the result was not read; status: " + session->window->get_status_text());
    lines += "卸载完成\n" + result + "\n";
    const auto close = enabled_element(*reader, UIA_ButtonControlTypeId, "关闭");
    if (!close) return finish(1, "no enabled \"关闭\"");
    if (test::uia_invoke(*close) != S_OK) return finish(1, "\"关闭\" was not invoked");
    lines += "关闭\n";
    if (!wait_for([] { return shown_window() == nullptr; })) return finish(1, "the window did not close");
    return finish(0, "");
}
#endif

TEST_F(DemoRoad, PackageWithAnotherDigestFailsAndInstallsNothing) {
    start(true);
    if (HasFatalFailure() || IsSkipped()) return;
    {
        auto session = open_window({});
        ASSERT_NO_FATAL_FAILURE(accept_and_install());
        ASSERT_TRUE(wait_for([] { return text_containing("程序包大小或 SHA-256 不符，未部署") != nullptr; },
                             std::chrono::seconds(120)))
            << "status: " << session.window->get_status_text();
        EXPECT_TRUE(session.window->get_failed());
        EXPECT_NE(button("重试"), nullptr);
        EXPECT_NE(button("返回"), nullptr);
        ASSERT_NO_FATAL_FAILURE(screenshot(QStringLiteral("demo-failed.png")));
        click(button("关闭窗口"));
        ASSERT_TRUE(wait_for([] { return shown_window() == nullptr; }));
    }
    EXPECT_FALSE(fs::exists(install));
    EXPECT_FALSE(platform::open_registry_key(platform::RegistryHive::CurrentUser, kUninstallKey).ok());
    EXPECT_FALSE(fs::exists(start_menu_link));
    EXPECT_FALSE(fs::exists(desktop_link));
    EXPECT_FALSE(fs::exists(data_dir / "VorpaSetup.exe"));
    EXPECT_FALSE(fs::exists(env.dir() / "product.pid"));
    EXPECT_TRUE(contains_line(env.log_messages(), "程序包大小或 SHA-256 不符，未部署"));
}

}  // namespace
}  // namespace vorpa

// Started under the name of a copy that an install leaves (uninstall.exe in the install
// directory, the maintenance copy VorpaSetup.exe), this program is the installer, in the
// registry of the test that started it; otherwise it runs the tests.
int main(int argc, char** argv) {
    std::vector<std::string> arguments = vorpa::platform::program_arguments(argc, argv);
    const auto self = vorpa::platform::current_executable_path();
    const std::string name = self ? vorpa::path_to_utf8(self->filename()) : std::string();
    if (vorpa::equals_ignoring_ascii_case(name, vorpa::kUninstallProgramName) ||
        vorpa::equals_ignoring_ascii_case(name, vorpa::kMaintenanceProgramName)) {
        vorpa::test::adopt_parent_user_registry();
        std::vector<char*> pointers;
        for (std::string& argument : arguments) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
#ifdef _WIN32
        // Started by the screen reader's road: its screen reader drives the window.
        if (const auto report = vorpa::platform::environment_variable(vorpa::kScreenReaderReport); report && !report->empty())
            return vorpa::screen_reader_uninstall(static_cast<int>(arguments.size()), pointers.data(),
                                                  vorpa::path_from_utf8(*report));
#endif
        return vorpa::shell::run_installer(static_cast<int>(arguments.size()), pointers.data());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
