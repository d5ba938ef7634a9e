// The references of the start-up benchmark, on the installer's renderer and platform, printing
// "frame" after their first rendered frame:
//   startup_bench_minimal                   a bare Qt Quick window of the installer's size
//   startup_bench_minimal --with-check-box  the same window with what the installer's first
//                                           page cannot do without: the toolkit's ready-made
//                                           check box with its Chinese text
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstring>
#include <memory>

#include "first_frame.h"

int main(int argc, char** argv) {
    const bool with_check_box = argc > 1 && std::strcmp(argv[1], "--with-check-box") == 0;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    QQmlEngine engine;
    QQmlComponent component(&engine);
    if (with_check_box)
        component.setData("import QtQuick\nimport QtQuick.Controls.Basic\n"
                          "Window { width: 600; height: 450; color: \"#E0DCD7\"\n"
                          "  CheckBox { x: 20; y: 406; text: \"同意柏舟AI的\" } }",
                          QUrl());
    else
        component.setData("import QtQuick\nWindow { width: 600; height: 450; color: \"#E0DCD7\" }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    auto* window = qobject_cast<QQuickWindow*>(object.get());
    if (!window) return 1;
    vorpa::bench::quit_after_first_frame(window);
    window->show();
    return app.exec();
}
