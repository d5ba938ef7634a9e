// The installer window's forms, run from a folder that the deployment step laid and nothing
// else: the program starts (every DLL it imports is there), loads the window from its module
// with the QML modules the forms import, draws it with the software renderer on the Windows
// platform plugin (the banner needs the JPEG plugin, the Chinese texts a font that has their
// characters), and loads no DLL from outside the folder but the system's.
//   deployed_window <screenshot.png>
// Exit code 0 when all of that holds; otherwise each failure on the standard error.
#include <windows.h>
#include <tlhelp32.h>

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRawFont>
#include <QSGRendererInterface>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSet>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ui_toolkit.h"

namespace {

int failures = 0;

void fail(const QString& what) {
    std::fprintf(stderr, "FAILED: %s\n", what.toUtf8().constData());
    ++failures;
}

QString key_of(const QString& path) { return QDir::cleanPath(QDir::fromNativeSeparators(path)).toLower(); }

bool close_to(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

void expect_pixel(const QImage& shot, int x, int y, QRgb expected, int tolerance, const char* what) {
    const QRgb actual = shot.pixel(x, y);
    if (!close_to(actual, expected, tolerance))
        fail(QStringLiteral("%1: pixel (%2, %3) is #%4, not #%5")
                 .arg(QString::fromUtf8(what)).arg(x).arg(y)
                 .arg(actual & 0xFFFFFF, 6, 16, QLatin1Char('0')).arg(expected & 0xFFFFFF, 6, 16, QLatin1Char('0')));
}

// The full paths of the modules (the program and its DLLs) loaded into this process.
QSet<QString> loaded_modules() {
    QSet<QString> modules;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        fail(QStringLiteral("no module snapshot (error %1)").arg(GetLastError()));
        return modules;
    }
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry))
        modules.insert(key_of(QString::fromWCharArray(entry.szExePath)));
    CloseHandle(snapshot);
    return modules;
}

QString windows_directory() {
    wchar_t buffer[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? key_of(QString::fromWCharArray(buffer, int(length))) : QString();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: deployed_window <screenshot.png>\n");
        return 2;
    }
    const QString screenshot_path = QString::fromLocal8Bit(argv[1]);
    vorpa::ui::prepare_toolkit();
    QGuiApplication app(argc, argv);
    vorpa::ui::configure_application();

    auto engine = std::make_unique<QQmlEngine>();
    vorpa::ui::install_engine_services(*engine);
    QQmlComponent component(engine.get(), vorpa::ui::installer_window_url());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        fail(QStringLiteral("the window's form did not load: %1").arg(component.errorString().trimmed()));
        return 1;
    }

    // The first frame; the limit only ends a hang.
    QEventLoop loop;
    bool drawn = false;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, &loop, [&] { drawn = true; loop.quit(); });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    window->show();
    loop.exec();
    if (!drawn)
        fail(QStringLiteral("the window drew no frame"));
    if (QGuiApplication::platformName() != QStringLiteral("windows"))
        fail(QStringLiteral("the platform is %1, not Windows'").arg(QGuiApplication::platformName()));
    // Chosen in code, since Qt's variables do not reach a program under Wine: without it Qt takes
    // Direct3D 11, whose window stays blank there.
    if (!window->rendererInterface() || window->rendererInterface()->graphicsApi() != QSGRendererInterface::Software)
        fail(QStringLiteral("the window does not draw with the software renderer"));

    const QImage shot = window->grabWindow().convertToFormat(QImage::Format_RGB32);
    if (!shot.save(screenshot_path))
        fail(QStringLiteral("cannot save %1").arg(screenshot_path));
    if (shot.width() < 600 || shot.height() < 450) {
        fail(QStringLiteral("the window is %1 x %2, not 600 x 450").arg(shot.width()).arg(shot.height()));
    } else {
        // The install button's orange body, and its white text ("立即安装") inside it.
        expect_pixel(shot, 210, 315, 0xFFA500, 0, "install button");
        int white = 0;
        for (int y = 318; y < 342; ++y)
            for (int x = 260; x < 340; ++x)
                white += close_to(shot.pixel(x, y), 0xFFFFFF, 30) ? 1 : 0;
        if (white <= 20)
            fail(QStringLiteral("no text drawn on the install button (%1 white pixels)").arg(white));
        // The banner's sail, decoded from the JPEG (the title colour alone shows without it).
        expect_pixel(shot, 314, 147, 0xFFF1E0, 24, "banner picture");
    }

    // The texts' font has their characters: without one the toolkit draws boxes, which the
    // pixels alone do not tell from text.
    const QFont font = QGuiApplication::font();
    const QRawFont raw = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    for (const QChar c : QStringLiteral("立即安装柏舟"))
        if (!raw.isValid() || !raw.supportsCharacter(c))
            fail(QStringLiteral("the window's font (%1, drawn as %2) has no %3")
                     .arg(font.family(), QFontInfo(font).family(), QString(c)));

    // Nothing loaded from outside the folder but the system's. (Some deployed DLLs load only on
    // demand: the plugins of QML modules whose types the Qt libraries register already, and the
    // modules that only controls the forms do not show yet import.)
    const QString folder = key_of(QCoreApplication::applicationDirPath());
    const QString system = windows_directory();
    const QSet<QString> modules = loaded_modules();
    if (system.isEmpty())
        fail(QStringLiteral("no Windows folder"));
    for (const QString& module : modules) {
        if (!module.startsWith(folder + QLatin1Char('/')) && !module.startsWith(system + QLatin1Char('/')))
            fail(QStringLiteral("loaded from outside the folder: %1").arg(module));
    }
    int deployed_dlls = 0, loaded_from_folder = 0;
    QDirIterator deployed(QCoreApplication::applicationDirPath(), {QStringLiteral("*.dll")}, QDir::Files,
                          QDirIterator::Subdirectories);
    while (deployed.hasNext()) {
        ++deployed_dlls;
        loaded_from_folder += modules.contains(key_of(deployed.next())) ? 1 : 0;
    }
    std::printf("platform %s; %d DLLs deployed, %d of them loaded; %lld modules loaded; %d failures\n",
                QGuiApplication::platformName().toUtf8().constData(), deployed_dlls, loaded_from_folder,
                static_cast<long long>(modules.size()), failures);
    return failures == 0 ? 0 : 1;
}
