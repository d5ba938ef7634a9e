#pragma once
// The installer's window as the user sees it: the one visible Qt Quick window of this process.
#include <QGuiApplication>
#include <QQuickWindow>

namespace vorpa::test {

inline QQuickWindow* shown_window() {
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window); quick && quick->isVisible()) return quick;
    return nullptr;
}

}  // namespace vorpa::test
