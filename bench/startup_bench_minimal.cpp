// The reference of the start-up benchmark: a minimal Qt Quick window of the installer's size,
// on the same renderer and platform; prints "frame" after its first rendered frame and exits.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>

#include "first_frame.h"

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 600; height: 450; color: \"#E0DCD7\" }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) return 1;
    vorpa::bench::quit_after_first_frame(window);
    window->show();
    return app.exec();
}
