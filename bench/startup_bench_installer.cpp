// The installer's side of the start-up benchmark: the program's own start-up up to the shown
// window (launch mode, toolkit, window, page, bindings, centring); prints "frame" after the
// window's first rendered frame and exits.
#include <QGuiApplication>
#include <QQuickWindow>

#include <cstdio>

#include "first_frame.h"
#include "shell/qt/qt_installer_main.h"

int main(int argc, char** argv) {
    using namespace vorpa;
    const shell::CommandLine command_line = shell::read_command_line(argc, argv);
    const shell::LaunchMode mode = shell::decide_launch_mode(shell::system_launch_facts(command_line));
    auto session = shell::open_installer_window(argc, argv, mode, shell::system_shell_services());
    if (!session) {
        std::fprintf(stderr, "Error: %s\n", session.error().c_str());
        return 1;
    }
    auto* window = qobject_cast<QQuickWindow*>(QGuiApplication::topLevelWindows().value(0));
    if (!window) return 1;
    vorpa::bench::quit_after_first_frame(window);
    QCoreApplication::exec();
    return 0;
}
