#pragma once
// Set-up of the UI toolkit that the window's forms rely on: the software renderer, the Basic
// control style, a fixed light palette and the default font. Shared by the program and the tests.
#include <QUrl>

class QQmlEngine;

namespace vorpa::ui {

// Before the application object exists: renderer and control style.
void prepare_toolkit();

// After the application object exists: fixed light palette and the window's default font.
void configure_application();

// For each engine that loads the forms: the module's import path and its image provider.
void install_engine_services(QQmlEngine& engine);

// The root component of the window.
QUrl installer_window_url();

// The family every text of the window asks for, and the one that stands in where it is missing.
inline constexpr const char* kDefaultFontFamily = "Microsoft YaHei UI";
inline constexpr const char* kFallbackFontFamily = "Noto Sans CJK SC";

}  // namespace vorpa::ui
