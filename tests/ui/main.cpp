// The window tests need the application object, set up as the program sets it up.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "ui_toolkit.h"

int main(int argc, char** argv) {
    // The forms are tested headless; a developer's display must not change what they draw.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    vorpa::ui::prepare_toolkit();
    QGuiApplication app(argc, argv);
    vorpa::ui::configure_application();
    return RUN_ALL_TESTS();
}
