#include "ui_toolkit.h"

#include <utility>

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#if QT_CONFIG(accessibility)
#include <QAccessible>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>
#endif

namespace vorpa::ui {

namespace {

// "image://tint/AARRGGBB/qrc:/path": the picture from the module's resources, every pixel
// painted in the given colour while keeping its own coverage. The software renderer has no
// shader effects to colour an image at draw time.
class TintImageProvider final : public QQuickImageProvider {
public:
    TintImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

    QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override {
        QImage image = tinted_image(id);
        if (size)
            *size = image.size();
        if (!image.isNull() && requested_size.isValid() && !requested_size.isEmpty())
            image = image.scaled(requested_size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return image;
    }
};

#if QT_CONFIG(accessibility)
// The toolkit's accessible items report no enabled state; assistive technology must know when a
// button is disabled.
class AccessibleItem final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled())
            state.disabled = true;
        return state;
    }
};

// Answers for the most derived class name, so it is asked before the toolkit's own factory,
// which answers only for the base item class.
QAccessibleInterface* accessible_item_factory(const QString&, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    if (!item || !QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new AccessibleItem(item);
}
#endif

}  // namespace

QImage tinted_image(const QString& id) {
    const qsizetype slash = id.indexOf(QLatin1Char('/'));
    if (slash != 8)
        return {};
    bool ok = false;
    const QRgb tint = id.left(8).toUInt(&ok, 16);
    if (!ok)
        return {};
    // Only the module's own pictures: the forms never name anything else.
    const QString url = id.mid(slash + 1);
    if (!url.startsWith(QStringLiteral("qrc:/")))
        return {};
    QImage source(url.mid(3));
    if (source.isNull())
        return {};
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int tint_alpha = qAlpha(tint);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgba(qRed(tint), qGreen(tint), qBlue(tint), (qAlpha(line[x]) * tint_alpha + 127) / 255);
    }
    return image;
}

void prepare_toolkit() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void configure_application() {
    start_configuring_application();
    finish_configuring_application();
}

namespace {

// Whether the default family still has to be looked up: set by the start, cleared by the finish.
bool& default_family_pending() {
    static bool pending = false;
    return pending;
}

}  // namespace

void start_configuring_application() {
    QGuiApplication::setFont(QFont(QString::fromUtf8(kDefaultFontFamily)));
#if QT_CONFIG(accessibility)
    QAccessible::installFactory(&accessible_item_factory);
#endif
    default_family_pending() = true;
}

void finish_configuring_application() {
    if (!std::exchange(default_family_pending(), false))
        return;
    // On the UI thread: reading the font list on a thread of its own ended, now and then, with
    // that thread faulting in Qt's clean-up at its exit on Windows, which left the C runtime's
    // thread-key lock taken and the process unable to end.
    if (!QFontDatabase::families().contains(QString::fromUtf8(kDefaultFontFamily)))
        QFont::insertSubstitution(QString::fromUtf8(kDefaultFontFamily), QString::fromUtf8(kFallbackFontFamily));
}

void install_engine_services(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QStringLiteral("tint"), new TintImageProvider);
}

QUrl installer_window_url() {
    return QUrl(QStringLiteral("qrc:/qt/qml/VorpaUi/InstallerWindow.qml"));
}

}  // namespace vorpa::ui
