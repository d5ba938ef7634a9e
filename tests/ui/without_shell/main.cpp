// The forms' tests where the shell's window is not built (the Windows build, until the shell
// builds there): the application object set up as the shell's start_ui_toolkit sets it up.
#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QtGlobal>

#include "ui_toolkit.h"

int main(int argc, char** argv) {
    // The forms are tested headless; a developer's display must not change what they draw.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    ::testing::InitGoogleTest(&argc, argv);
    vorpa::ui::prepare_toolkit();
    QApplication app(argc, argv);
    vorpa::ui::configure_application();
    return RUN_ALL_TESTS();
}
