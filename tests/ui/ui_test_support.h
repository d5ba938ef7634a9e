#pragma once
// Loading the real window forms for tests: one engine per window, as the program does.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariant>
#include <memory>
#include <string>

namespace vorpa::ui::testing {

// Why the tests of what assistive technology reads are skipped where the toolkit has no
// accessibility.
inline constexpr const char* kNoAccessibility = "the toolkit is built without accessibility";

struct LoadedWindow {
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;

    QVariant get(const char* name) const { return window->property(name); }
    void set(const char* name, const QVariant& value) const { window->setProperty(name, value); }
    // The item or object with this objectName anywhere below the window's content.
    QObject* find(const QString& name) const;
    QQuickItem* item(const QString& name) const;
    // The FocusState global of this window's engine.
    QObject* focus_state() const;
    // Shows the window, waits until it is exposed and active.
    void show() const;
};

// Builds the window from the module, as the program does; fails the test when it cannot.
LoadedWindow load_window();

// Builds any QML snippet that imports the module, on the given engine (a new one when null).
std::unique_ptr<QObject> create_qml(QQmlEngine& engine, const QByteArray& source);

// Lets queued work (deferred deletes, posted events) run.
void settle();

// Where a test may leave files worth looking at.
QString artifact_path(const QString& file_name);

}  // namespace vorpa::ui::testing
