// Start-up with the real window in this process (offscreen): the launch mode's page as the
// window shows it, and the close path that ends the event loop.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>

#include <atomic>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/path_text.h"
#include "platform/registry.h"
#include "shell/qt/qt_installer_main.h"
#include "support/system_dialog_user.h"
#include "support/temp_dir.h"
#include "support/user_registry.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vorpa::shell {
namespace {

namespace fs = std::filesystem;
using test::EnvGuard;
using test::TempDir;
using test::write_file;

int g_argc = 1;
char g_program[] = "test_shell_app";
char* g_argv[] = {g_program, nullptr};

struct Startup {
    TempDir dir;
    EnvGuard local{"LOCALAPPDATA", (dir / "local").string()};
    test::UserRegistry registry{dir / "config"};
    EnvGuard platform{"QT_QPA_PLATFORM", "offscreen"};

    Startup() { fs::create_directories(dir / "local" / "VorpaInstaller"); }

    LaunchMode decide(std::vector<std::string> arguments) {
        CommandLine command_line{fs::path("/opt/VorpaSetup.exe"), std::move(arguments)};
        return decide_launch_mode(system_launch_facts(command_line));
    }
    std::shared_ptr<ShellServices> services() { return system_shell_services(); }
};

QWindow* top_window() {
    const auto windows = QGuiApplication::topLevelWindows();
    return windows.isEmpty() ? nullptr : windows.front();
}

// Drives the window of the program's own main (run_installer) from inside its event loop: steps
// run in order on the UI thread, each until it reports that it is done.
struct Driver {
    std::vector<std::function<bool(QWindow&)>> steps;
    std::size_t next = 0;
};
Driver* g_driver = nullptr;

// Called by the next application object once it exists: polls for the shown window, then runs
// the steps.
void start_driver() {
    if (!g_driver) return;
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        QWindow* window = top_window();
        if (!g_driver || !window || !window->isVisible()) return;
        while (g_driver->next < g_driver->steps.size() && g_driver->steps[g_driver->next](*window)) ++g_driver->next;
        if (g_driver->next == g_driver->steps.size()) timer->stop();
    });
    timer->start(10);
}

// run_installer with these arguments; its exit status.
int run_program(Driver& driver, std::vector<std::string> arguments) {
    qAddPreRoutine(&start_driver);  // once, for the application object that run_installer makes
    arguments.insert(arguments.begin(), "VorpaSetup");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(arguments.size());
    g_driver = &driver;
    const int status = run_installer(argc, argv.data());
    g_driver = nullptr;
    return status;
}

// A step that presses the title bar's close button, which ends the program without a task.
bool close_the_window(QWindow& window) {
    QMetaObject::invokeMethod(&window, "close_window");
    return true;
}

TEST(WindowStartup, UninstallOptionWithoutRegistrationShowsTheMissingRegistration) {
    Startup s;
    auto session = open_installer_window(g_argc, g_argv, s.decide({"--uninstall"}), s.services());
    ASSERT_TRUE(session) << session.error();
    const auto& window = session->window;
    EXPECT_EQ(window->get_status_text(), "未找到当前用户的 Vorpa 安装登记");
    EXPECT_TRUE(window->get_maintenance());
    EXPECT_TRUE(window->get_registration_missing());
    EXPECT_EQ(window->get_setup_version(), "0.1.1.0");
    ASSERT_NE(top_window(), nullptr);
    EXPECT_TRUE(top_window()->isVisible());
}

TEST(WindowStartup, UninstallFromAnotherDirectoryShowsTheError) {
    Startup s;
    auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("InstallLocation", platform::registry_text_value((s.dir / "Vorpa").string())));
    auto session = open_installer_window(g_argc, g_argv, s.decide({"--uninstall-from", (s.dir / "Other").string()}),
                                         s.services());
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(session->window->get_status_text(), "此目录没有当前用户的 Vorpa 卸载登记。");
    EXPECT_EQ(session->window->get_target_dir(), "");
}

TEST(WindowStartup, InstallModeShowsTheRegisteredInstallation) {
    Startup s;
    const fs::path install = s.dir / "Vorpa";
    fs::create_directories(install);
    write_file(install / "vorpa.exe", "not a real program");
    auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("InstallLocation", platform::registry_text_value(install.string())));
    auto session = open_installer_window(g_argc, g_argv, s.decide({}), s.services());
    ASSERT_TRUE(session) << session.error();
    const auto& window = session->window;
    EXPECT_FALSE(window->get_maintenance());
    EXPECT_EQ(window->get_target_dir(), install.string());
    EXPECT_EQ(window->get_install_dir(), install.string());
    EXPECT_TRUE(window->get_app_installed());
    EXPECT_EQ(window->get_existing_installs(), (std::vector<std::string>{install.string()}));
}

// The system's font list is read before the window's root form is created; every text of the
// shown window already asks for the default family and gets its stand-in where that family is
// missing.
TEST(WindowStartup, TextsOfTheFirstPageUseTheDefaultFamilyOrItsStandIn) {
    Startup s;
    auto session = open_installer_window(g_argc, g_argv, s.decide({}), s.services());
    ASSERT_TRUE(session) << session.error();
    const bool installed = QFontDatabase::families().contains(QStringLiteral("Microsoft YaHei UI"));
    int texts = 0;
    for (QObject* item : top_window()->findChildren<QObject*>()) {
        if (!item->inherits("QQuickText") || !item->property("visible").toBool() ||
            item->property("text").toString().isEmpty())
            continue;
        ++texts;
        const QFont font = item->property("font").value<QFont>();
        const std::string text = item->property("text").toString().toStdString();
        EXPECT_EQ(font.family().toStdString(), "Microsoft YaHei UI") << text;
        EXPECT_EQ(QFontInfo(font).family().toStdString(), installed ? "Microsoft YaHei UI" : "Noto Sans CJK SC") << text;
    }
    // The install button, the custom-install link, the check box's text, the two document links,
    // their separator and the version badge at least.
    EXPECT_GE(texts, 6);
}

TEST(WindowStartup, OpenedProductClosesTheWindowAndEndsTheEventLoop) {
    Startup s;
    auto services = s.services();
    std::vector<TaskRequest> requests;
    services->run_task = [&requests](TaskRequest request, CancelState&, ProgressReporter& reporter) {
        reporter.report_progress(ProgressStage::Launch, 0, "正在启动 Vorpa", false);
        requests.push_back(request);
        return TaskResult::outcome({"已打开 Vorpa", OutcomeCode::AppOpened});
    };
    auto session = open_installer_window(g_argc, g_argv, s.decide({}), services);
    ASSERT_TRUE(session) << session.error();
    // The user presses the open button: the whole round trip runs through the real event loop.
    ASSERT_TRUE(session->window->ui_thread()->post([] {
        QMetaObject::invokeMethod(top_window(), "open_app");
    }));
    ASSERT_TRUE(session->window->run_event_loop());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, TaskKind::Open);
    EXPECT_EQ(requests[0].install_dir, s.dir / "local" / "Programs" / "Vorpa");
    EXPECT_FALSE(top_window()->isVisible());
}

TEST(WindowStartup, CloseRequestDuringATaskMinimisesAndKeepsTheWindow) {
    Startup s;
    auto services = s.services();
    auto release = std::make_shared<std::atomic<bool>>(false);
    services->run_task = [release](TaskRequest, CancelState&, ProgressReporter&) {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return TaskResult::error("失败");
    };
    auto session = open_installer_window(g_argc, g_argv, s.decide({"--uninstall"}), services);
    ASSERT_TRUE(session) << session.error();
    auto window = session->window;
    window->set_target_dir("/registered/Vorpa");  // as if registered
    auto ui = window->ui_thread();
    ASSERT_TRUE(ui->post([window, release] {
        QMetaObject::invokeMethod(top_window(), "confirm_action");
        window->request_window_close();
        EXPECT_TRUE(top_window()->isVisible());
        EXPECT_TRUE(window->get_busy());
        release->store(true);
    }));
    // After the failed result the user closes the window.
    std::function<void()> close_when_done;
    close_when_done = [&] {
        if (window->get_busy()) {
            ui->start_single_shot_timer(std::chrono::milliseconds(10), close_when_done);
            return;
        }
        EXPECT_TRUE(window->get_failed());
        EXPECT_EQ(window->get_status_text(), "失败");
        window->request_window_close();
    };
    ASSERT_TRUE(ui->post([&] { ui->start_single_shot_timer(std::chrono::milliseconds(10), close_when_done); }));
    ASSERT_TRUE(window->run_event_loop());
    EXPECT_FALSE(top_window()->isVisible());
}


// Whether a library whose file name holds `name` is loaded into this process (on Windows: the
// DLL of that name).
bool library_loaded([[maybe_unused]] const char* name, [[maybe_unused]] const wchar_t* dll) {
#ifdef _WIN32
    return GetModuleHandleW(dll) != nullptr;
#else
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
#endif
}

// The system's HTTPS library (libcurl here, WinHTTP on Windows).
bool https_library_loaded() { return library_loaded("libcurl", L"winhttp.dll"); }
// Qt's widgets, which the window does not use.
bool widgets_library_loaded() { return library_loaded("libQt6Widgets", L"Qt6Widgets.dll"); }
// Qt Quick's dialogs, which only the folder dialog uses.
bool dialogs_library_loaded() { return library_loaded("libQt6QuickDialogs2", L"Qt6QuickDialogs2.dll"); }

// What only a task or the folder dialog needs waits for them: the HTTPS library and the dialogs
// are not loaded, and Qt's own texts are still untranslated, when the window shows. Qt's widgets
// are not loaded at all.
TEST(WindowStartup, TheWindowShowsWithoutTheHttpsLibraryAndTheDialogTexts) {
    Startup s;
    ASSERT_FALSE(https_library_loaded());
    auto session = open_installer_window(g_argc, g_argv, s.decide({}), s.services());
    ASSERT_TRUE(session) << session.error();
    ASSERT_TRUE(top_window()->isVisible());
    EXPECT_FALSE(https_library_loaded());
    EXPECT_FALSE(widgets_library_loaded());
    EXPECT_FALSE(dialogs_library_loaded());
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Find Directory"), QStringLiteral("Find Directory"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Open"), QStringLiteral("Open"));
}

// The directory page of a fresh install, its field naming a new install below folders that do
// not exist yet; beside them the folder "Chosen" exists.
struct BrowseStart {
    explicit BrowseStart(Startup& s) : apps(s.dir / "Apps"), typed(path_to_utf8(apps / "New" / "Vorpa")) {
        fs::create_directories(apps / "Chosen");
        auto opened = open_installer_window(g_argc, g_argv, s.decide({}), s.services());
        if (!opened) throw std::runtime_error(opened.error());  // the test fails with the error
        session.emplace(std::move(*opened));
        session->window->set_custom_install(true);
        session->window->set_install_dir(typed);
    }
    fs::path apps;
    std::string typed;
    std::optional<InstallerSession> session;
};

#ifndef _WIN32  // Windows has a folder dialog of its own (below)
// The window's own folder dialog (Qt Quick's, drawn in the window) while it shows, and the
// window that holds it.
std::pair<QWindow*, QObject*> shown_folder_dialog() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        for (QObject* object : window->findChildren<QObject*>())
            if (object->inherits("QQuickFolderDialogImpl") && object->property("visible").toBool())
                return {window, object};
    return {nullptr, nullptr};
}

// The visible items below an item, the item first.
void visible_items(QQuickItem* item, std::vector<QQuickItem*>& items) {
    if (!item || !item->isVisible()) return;
    items.push_back(item);
    for (QQuickItem* child : item->childItems()) visible_items(child, items);
}

// What the user sees of the dialog: its visible items.
std::vector<QQuickItem*> dialog_items(QObject* dialog) {
    std::vector<QQuickItem*> items;
    // The header, list and buttons all sit on the popup's own item.
    if (auto* header = dialog->property("header").value<QQuickItem*>()) visible_items(header->parentItem(), items);
    return items;
}

QStringList texts_of(const std::vector<QQuickItem*>& items) {
    QStringList texts;
    for (QQuickItem* item : items)
        if (item->inherits("QQuickText")) texts << item->property("text").toString();
    return texts;
}

// The visible button or list row of the dialog whose text (a row: its folder name) is `text`.
QQuickItem* dialog_item(QObject* dialog, const char* kind, const QString& text) {
    for (QQuickItem* item : dialog_items(dialog)) {
        if (!item->inherits(kind)) continue;
        const QVariant name = item->property("fileName");
        if ((name.isValid() ? name.toString() : item->property("text").toString()) == text) return item;
    }
    return nullptr;
}

void click(QWindow& window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// The process's working directory for the life of a test.
struct WorkingDirectory {
    fs::path before = fs::current_path();
    explicit WorkingDirectory(const fs::path& dir) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(before); }
};

// The dialog is given no folder to open at: it opens where it opens by itself (Qt Quick's dialog:
// the working directory), not at the folder the directory field names. Both hold a "Chosen".
TEST(WindowStartup, BrowseOpensTheFolderDialogInChineseWhereItOpensByItself) {
    Startup s;
    const BrowseStart start(s);
    const fs::path& apps = start.apps;
    const std::string& typed = start.typed;
    const auto& window = start.session->window;
    const fs::path own = s.dir / "Working";
    fs::create_directories(own / "Chosen");
    const WorkingDirectory working(own);

    struct Seen {
        QUrl folder;
        QStringList texts;
    };
    std::vector<Seen> seen;
    // The user cancels the first dialog and chooses "Chosen" in the second. Each step waits for
    // what it needs to show.
    const QString cancel = QStringLiteral("取消"), open = QStringLiteral("打开");
    std::vector<std::function<bool(QWindow&, QObject*)>> steps{
        [&](QWindow& w, QObject* dialog) {
            if (!dialog_item(dialog, "QQuickItem", QStringLiteral("Chosen"))) return false;  // still listing
            seen.push_back({dialog->property("currentFolder").toUrl(), texts_of(dialog_items(dialog))});
            QQuickItem* button = dialog_item(dialog, "QQuickAbstractButton", cancel);
            if (!button) return ADD_FAILURE() << "no cancel button", true;
            click(w, button);
            return true;
        },
        [&](QWindow& w, QObject* dialog) {
            QQuickItem* row = dialog_item(dialog, "QQuickItem", QStringLiteral("Chosen"));
            if (!row) return false;
            seen.push_back({dialog->property("currentFolder").toUrl(), texts_of(dialog_items(dialog))});
            click(w, row);
            QQuickItem* button = dialog_item(dialog, "QQuickAbstractButton", open);
            if (!button) return ADD_FAILURE() << "no open button", true;
            click(w, button);
            return true;
        },
    };
    std::size_t next = 0;
    QObject* handled = nullptr;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto [holder, dialog] = shown_folder_dialog();
        if (!dialog || dialog == handled || next == steps.size()) return;
        if (steps[next](*holder, dialog)) {
            handled = dialog;
            ++next;
        }
    });
    poll.start(10);
    std::string after_cancel;
    // The browse button's callback, from the event loop: the dialog runs modally inside it. Then
    // the user closes the window.
    QWindow* shown = nullptr;
    for (QWindow* candidate : QGuiApplication::topLevelWindows())
        if (candidate->isVisible()) shown = candidate;
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(window->ui_thread()->post([&] {
        QMetaObject::invokeMethod(shown, "browse_install_dir");
        after_cancel = window->get_install_dir();
        handled = nullptr;
        QMetaObject::invokeMethod(shown, "browse_install_dir");
        window->request_window_close();
    }));
    ASSERT_TRUE(window->run_event_loop());
    ASSERT_EQ(next, steps.size());
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& dialog : seen) {
        // It opened at the working directory, not at the folder of the field.
        EXPECT_EQ(fs::path(dialog.folder.toLocalFile().toStdString()), own);
        EXPECT_NE(fs::path(dialog.folder.toLocalFile().toStdString()), apps);
        // Qt's own texts in Chinese: the title and the two buttons.
        const std::string shown = dialog.texts.join(u'|').toStdString();
        for (const QString& text : {QStringLiteral("查找目录"), open, cancel})
            EXPECT_TRUE(dialog.texts.contains(text)) << shown;
        for (const char* english : {"Find Directory", "Open", "Cancel", "&Open"})
            EXPECT_FALSE(dialog.texts.contains(QString::fromUtf8(english))) << shown;
    }
    // Cancelling changed nothing; the chosen folder reaches the directory field.
    EXPECT_EQ(after_cancel, typed);
    EXPECT_EQ(window->get_install_dir(), (own / "Chosen").string());
}

#else
// The browse button opens the system's folder dialog, which the user answers (Cancel first, then
// "." for the folder it shows, then a folder typed into it), and never the window's own. It is
// given no folder to open at: it opens where a dialog given nothing opens, not at the folder of
// the directory field.
TEST(WindowStartup, BrowseOpensTheSystemsFolderDialogWhereItOpensByItself) {
    Startup s;
    const fs::path plain = test::folder_a_plain_dialog_opens_at();
    ASSERT_FALSE(plain.empty()) << "a plain dialog could not be shown";
    const BrowseStart start(s);
    const fs::path& apps = start.apps;
    const std::string& typed = start.typed;
    const auto& window = start.session->window;

    std::atomic<bool> stop{false};
    std::thread user([&] {
        test::answer_folder_dialog(std::nullopt, stop);
        test::answer_folder_dialog(fs::path(L"."), stop);
        test::answer_folder_dialog(apps / "Chosen", stop);
    });
    QWindow* shown = nullptr;
    for (QWindow* candidate : QGuiApplication::topLevelWindows())
        if (candidate->isVisible()) shown = candidate;
    ASSERT_NE(shown, nullptr);
    std::string after_cancel, opened_at;
    ASSERT_TRUE(window->ui_thread()->post([&] {
        QMetaObject::invokeMethod(shown, "browse_install_dir");
        after_cancel = window->get_install_dir();
        QMetaObject::invokeMethod(shown, "browse_install_dir");
        opened_at = window->get_install_dir();
        QMetaObject::invokeMethod(shown, "browse_install_dir");
        window->request_window_close();
    }));
    const bool ran = window->run_event_loop().ok();
    stop = true;
    user.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(after_cancel, typed);
    EXPECT_TRUE(fs::equivalent(path_from_utf8(opened_at), plain)) << opened_at << " against " << path_to_utf8(plain);
    EXPECT_FALSE(fs::equivalent(path_from_utf8(opened_at), apps)) << opened_at;
    EXPECT_TRUE(fs::equivalent(path_from_utf8(window->get_install_dir()), apps / "Chosen")) << window->get_install_dir();
    EXPECT_FALSE(dialogs_library_loaded());
}
#endif

TEST(WindowStartup, BadSettingOpensTheMaintenancePage) {
    Startup s;
    EnvGuard bad("VORPA_SETUP_PRIMARY_ORIGIN", "http://primary.example.test");
    const fs::path install = s.dir / "Vorpa";
    auto key = platform::create_registry_key(platform::RegistryHive::CurrentUser, kUninstallKeyPath);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->set_value("InstallLocation", platform::registry_text_value(install.string())));
    QVariantMap page;
    Driver driver{{[&](QWindow& window) {
                       for (const char* name : {"maintenance", "target_dir", "status_text", "failed"})
                           page[QString::fromUtf8(name)] = window.property(name);
                       return true;
                   },
                   &close_the_window}};
    EXPECT_EQ(run_program(driver, {"--uninstall"}), 0);
    ASSERT_EQ(driver.next, 2u);
    EXPECT_TRUE(page["maintenance"].toBool());
    EXPECT_EQ(page["target_dir"].toString().toStdString(), install.string());
    EXPECT_EQ(page["status_text"].toString(), QStringLiteral("将移除受管程序文件，保留录音和设置"));
    EXPECT_FALSE(page["failed"].toBool());
}

TEST(WindowStartup, BadSettingsAreReportedInTheResultAreaOfWhatNeedsThem) {
    Startup s;
    EnvGuard bad_primary("VORPA_SETUP_PRIMARY_ORIGIN", "http://primary.example.test");
    EnvGuard bad_web("VORPA_SETUP_WEB_ORIGIN", "https://web.example.test/page");
    struct Result {
        bool failed = false;
        QString status;
    };
    auto result_of = [](QWindow& window) {
        return Result{window.property("failed").toBool(), window.property("status_text").toString()};
    };
    Result link, install;
    Driver driver{{
        // The home page opened; the user licence link needs the web origin.
        [&](QWindow& window) {
            QMetaObject::invokeMethod(&window, "open_agreement", Q_ARG(int, 0));
            link = result_of(window);
            // Back to the home page, as the result's back button does.
            window.setProperty("failed", false);
            window.setProperty("status_text", QString());
            return true;
        },
        // An install needs the download hosts.
        [&](QWindow& window) {
            window.setProperty("agreement_accepted", true);
            QMetaObject::invokeMethod(&window, "confirm_action");
            return true;
        },
        [&](QWindow& window) {
            if (window.property("busy").toBool()) return false;
            install = result_of(window);
            return true;
        },
        &close_the_window,
    }};
    EXPECT_EQ(run_program(driver, {}), 0);
    ASSERT_EQ(driver.next, 4u);
    EXPECT_TRUE(link.failed);
    EXPECT_EQ(link.status.toStdString(),
              "环境变量 VORPA_SETUP_WEB_ORIGIN 必须是 HTTPS 源地址（协议、主机和可选端口）: https://web.example.test/page");
    EXPECT_TRUE(install.failed);
    EXPECT_EQ(install.status.toStdString(),
              "环境变量 VORPA_SETUP_PRIMARY_ORIGIN 必须是 HTTPS 源地址（协议、主机和可选端口）: http://primary.example.test");
}

}  // namespace
}  // namespace vorpa::shell
