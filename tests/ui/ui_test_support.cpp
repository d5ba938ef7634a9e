/*
 * Builds the real installer window, or a small QML snippet, for a test and lets the test look
 * inside. load_window creates an engine, installs the services on it before any QML is loaded,
 * then creates the window and returns both in a LoadedWindow, whose find and item search the
 * object tree by name. The window depends on its engine, so the engine has to outlive it. After a
 * change, settle clears out replaced objects before a test looks again.
 */
#include "ui_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QSet>
#include <QTest>

#include "ui_toolkit.h"

namespace vorpa::ui::testing {

namespace {

// Depth first, visual children before the other children. An item is most often both a visual
// child and a plain child of its parent: each object is looked at once, or the walk grows with
// every level of nesting.
QObject* find_below(QObject* root, const QString& name, QSet<QObject*>& seen) {
    if (seen.contains(root))
        return nullptr;
    seen.insert(root);
    if (root->objectName() == name)
        return root;
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems())
            if (QObject* found = find_below(child, name, seen))
                return found;
    }
    for (QObject* child : root->children())
        if (QObject* found = find_below(child, name, seen))
            return found;
    return nullptr;
}

}  // namespace

QObject* LoadedWindow::find(const QString& name) const {
    QSet<QObject*> seen;
    return find_below(window->contentItem(), name, seen);
}

QQuickItem* LoadedWindow::item(const QString& name) const {
    // Null both when the name is not found and when it belongs to an object that is not an item.
    return qobject_cast<QQuickItem*>(find(name));
}

QObject* LoadedWindow::focus_state() const {
    return window->property("focus_state").value<QObject*>();
}

void LoadedWindow::show() const {
    window->show();
    window->requestActivate();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

LoadedWindow load_window() {
    LoadedWindow loaded;
    loaded.engine = std::make_unique<QQmlEngine>();
    install_engine_services(*loaded.engine);
    // create() hands the new object to the caller, so the component may be a local that ends with
    // load_window.
    QQmlComponent component(loaded.engine.get(), installer_window_url());
    QObject* object = component.create();
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    loaded.window.reset(qobject_cast<QQuickWindow*>(object));
    EXPECT_NE(loaded.window, nullptr);
    return loaded;
}

std::unique_ptr<QObject> create_qml(QQmlEngine& engine, const QByteArray& source) {
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/test/Snippet.qml")));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_NE(object, nullptr) << component.errorString().toStdString();
    return object;
}

void settle() {
    // processEvents does not deliver deferred deletes by itself, so they are sent by hand: once
    // for those already queued, then again for those the processed events have queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString artifact_path(const QString& file_name) {
    const QString dir = QStringLiteral(VORPA_TEST_ARTIFACT_DIR);
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + file_name;
}

}  // namespace vorpa::ui::testing
