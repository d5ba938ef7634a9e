#pragma once
// Both sides of the start-up benchmark: "frame" on standard output after the window's first
// rendered frame, then the event loop ends.
#include <QCoreApplication>
#include <QQuickWindow>

#include <cstdio>

namespace vorpa::bench {

inline void quit_after_first_frame(QQuickWindow* window) {
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [] {
        static bool reported = false;
        if (reported) return;
        reported = true;
        std::puts("frame");
        std::fflush(stdout);
        QCoreApplication::quit();
    }, Qt::QueuedConnection);
}

}  // namespace vorpa::bench
