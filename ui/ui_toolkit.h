#pragma once
// Set-up of the UI toolkit that the window's forms rely on: the software renderer, the Basic
// control style and the default font. Shared by the program and the tests.
#include <QImage>
#include <QString>
#include <QUrl>

class QQmlEngine;

namespace vorpa::ui {

// Before the application object exists: renderer and control style.
void prepare_toolkit();

// After the application object exists: the window's default font for plain texts (the window
// sets it, and its fixed palette, for the ready-made widgets) and the accessibility bridge.
void configure_application();

// The same in two halves, so that the system's font list (reading it loads the whole font
// configuration, which takes a while) is read only when a window is made. The first sets the font
// and the bridge; the second reads the list, on the calling thread, and puts the stand-in family
// in place where the default one is missing. The second must run before any form is created;
// without a first it does nothing.
void start_configuring_application();
void finish_configuring_application();

// For each engine that loads the forms: the module's import path and its image provider.
void install_engine_services(QQmlEngine& engine);

// What the "tint" image provider serves for "AARRGGBB/qrc:/path": the module's picture with
// every pixel in that colour, its alpha scaled by the colour's alpha. Null for anything else.
QImage tinted_image(const QString& id);

// The root component of the window.
QUrl installer_window_url();

// The family every text of the window asks for, and the one that stands in where it is missing.
inline constexpr const char* kDefaultFontFamily = "Microsoft YaHei UI";
inline constexpr const char* kFallbackFontFamily = "Noto Sans CJK SC";

}  // namespace vorpa::ui
