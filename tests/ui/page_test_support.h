#pragma once
// Helpers for driving the window's pages through its properties and the pointer and keyboard,
// and for looking at what they draw.
#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <memory>

#include "ui_test_support.h"

#if QT_CONFIG(accessibility)
#include <QAccessible>
#endif

namespace vorpa::ui::testing {

// The item of that name, once destroyed items are gone.
QQuickItem* named(const LoadedWindow& w, const QString& name);

// The element a conditional slot (a Loader named so) holds, or null while it holds none.
QQuickItem* slot_item(const LoadedWindow& w, const char* slot);

// Lets the window lay out its items (positioners and layouts place them before each frame).
void lay_out(QQuickItem* item);

// Geometry after laying out.
QRectF scene_rect(QQuickItem* item);
// The item's rectangle in the coordinates of another item (the page, the page area).
QRectF rect_in(QQuickItem* item, QQuickItem* reference);
QPoint centre(QQuickItem* item);

// A left click in the middle of the item, then queued work.
void click(const LoadedWindow& w, QQuickItem* item);
void press_key(const LoadedWindow& w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// The text property of an item.
QString text_of(QQuickItem* item);
QRgb colour_of(QQuickItem* item, const char* property = "color");
int pixel_size_of(QQuickItem* item);

// Whether the item or its focus element holds the keyboard focus.
bool has_focus(QQuickItem* item);

#if QT_CONFIG(accessibility)
QAccessibleInterface* accessible(QQuickItem* item);
// Whether the item is a node of the window's accessible tree, walked from the window down as
// assistive technology walks it (an ignored item has an interface of its own but is no node).
bool in_accessible_tree(const LoadedWindow& w, QQuickItem* item);
#endif

bool near_colour(QRgb actual, QRgb expected, int tolerance);
// The pixel at (x, y) is the colour within the tolerance; the message names what it is instead.
::testing::AssertionResult pixel_is(const QImage& image, int x, int y, QRgb expected, int tolerance = 0);
// A colour drawn over another with the given alpha (0..255).
QRgb blend(QRgb over, int alpha, QRgb under);

// Grabs the shown window and saves it under the artifact directory.
QImage screenshot(const LoadedWindow& w, const QString& file_name);

// How many pixels of the rectangle are within the tolerance of the colour.
int count_near(const QImage& image, const QRect& area, QRgb colour, int tolerance);
// Whether the rectangle holds pixels clearly darker than the background (drawn text).
int count_dark(const QImage& image, const QRect& area, int below);

// A stand-in for the shell's answer to confirm_action: an install while the agreement is not
// accepted raises show_agreement_hint and changes nothing else; otherwise the task starts
// (busy, cancellable, with a bar). Lives as long as the returned object.
std::unique_ptr<QObject> shell_stand_in(const LoadedWindow& w);

}  // namespace vorpa::ui::testing
