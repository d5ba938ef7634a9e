// The window tests need the application object, set up as the program sets it up.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>

#include "shell/qt/qt_installer_window.h"
#include "ui_toolkit.h"

int main(int argc, char** argv) {
    // The forms are tested headless; a developer's display must not change what they draw.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    auto toolkit = vorpa::shell::start_ui_toolkit(argc, argv);
    if (!toolkit) {
        std::fprintf(stderr, "%s\n", toolkit.error().c_str());
        return 1;
    }
    // The tests make forms in many ways; the font list the program reads when it makes its window
    // is read before any of them.
    vorpa::ui::finish_configuring_application();
    return RUN_ALL_TESTS();
}
