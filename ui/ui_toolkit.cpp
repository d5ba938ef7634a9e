#include "ui_toolkit.h"

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace vorpa::ui {

namespace {

// The ready-made widgets draw on the white page area: their texts must stay dark whatever
// scheme the desktop uses.
QPalette light_palette() {
    const QColor text = QColor::fromRgba(0xE6000000);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xF5, 0xF2, 0xEF));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF2, 0xEF));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x86, 0x81, 0x7C));
    palette.setColor(QPalette::Button, QColor(0xF5, 0xF2, 0xEF));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Midlight, QColor(0xEE, 0xEA, 0xE5));
    palette.setColor(QPalette::Mid, QColor(0xC8, 0xC2, 0xBB));
    palette.setColor(QPalette::Dark, QColor(0x86, 0x81, 0x7C));
    palette.setColor(QPalette::Shadow, QColor(0x39, 0x31, 0x2B));
    palette.setColor(QPalette::Highlight, QColor(0xFF, 0xA5, 0x00));
    palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, QColor(0x00, 0x62, 0xC4));
    palette.setColor(QPalette::LinkVisited, QColor(0x00, 0x4E, 0xAC));
    const QColor disabled_text(0x86, 0x81, 0x7C);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled_text);
    palette.setColor(QPalette::Disabled, QPalette::Text, disabled_text);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled_text);
    return palette;
}

}  // namespace

void prepare_toolkit() {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
}

void configure_application() {
    const QString family = QString::fromUtf8(kDefaultFontFamily);
    if (!QFontDatabase::families().contains(family))
        QFont::insertSubstitution(family, QString::fromUtf8(kFallbackFontFamily));
    QFont font(family);
    QGuiApplication::setFont(font);
    QGuiApplication::setPalette(light_palette());
}

void install_engine_services(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

QUrl installer_window_url() {
    return QUrl(QStringLiteral("qrc:/qt/qml/VorpaUi/InstallerWindow.qml"));
}

}  // namespace vorpa::ui
