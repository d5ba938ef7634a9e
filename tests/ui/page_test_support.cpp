/*
 * Drives a loaded window with mouse and key events and reads back what it holds and draws.
 * Positions come from scene_rect(), rect_in() and centre(), which first call lay_out() so that
 * they do not report stale geometry. click() and press_key() settle again after the event, so the
 * caller sees its effects. Pixel checks work on a grabbed image, and pixel_is() and count_near()
 * share near_colour() as their measure of likeness.
 */
#include "page_test_support.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QTest>
#include <cstdlib>

namespace vorpa::ui::testing {

QQuickItem* named(const LoadedWindow& w, const QString& name) {
    settle();
    return w.item(name);
}

// A missing loader is a test failure, while a loader that holds nothing gives null without one, so
// callers can use null to check that a slot is empty.
QQuickItem* slot_item(const LoadedWindow& w, const char* slot) {
    settle();
    QObject* loader = w.find(QString::fromUtf8(slot));
    EXPECT_NE(loader, nullptr) << slot;
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
}

void lay_out(QQuickItem* item) {
    settle();
    // Grabbing renders a frame, which positions the items on the way; the image itself is dropped.
    // For a null item or a hidden window only settle() has run.
    if (item && item->window() && item->window()->isVisible())
        (void)item->window()->grabWindow();
}

// Scene coordinates match the window's own, so the result can be used for mouse events. The item
// must not be null, although lay_out() accepts that.
QRectF scene_rect(QQuickItem* item) {
    lay_out(item);
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QRectF rect_in(QQuickItem* item, QQuickItem* reference) {
    lay_out(item);
    return item->mapRectToItem(reference, QRectF(0, 0, item->width(), item->height()));
}

// Rounds to whole pixels for mouse events: an item at x = 10 with width 25 has its centre at 22.5,
// which becomes 23.
QPoint centre(QQuickItem* item) { return scene_rect(item).center().toPoint(); }

// A null item is recorded as a failure and skipped, because centre() would dereference it.
void click(const LoadedWindow& w, QQuickItem* item) {
    EXPECT_NE(item, nullptr);
    if (!item)
        return;
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, centre(item));
    settle();
}

void press_key(const LoadedWindow& w, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(w.window.get(), key, modifiers);
    settle();
}

QString text_of(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

// A null item gives 0, fully transparent black, which differs from every opaque colour.
QRgb colour_of(QQuickItem* item, const char* property) {
    return item ? item->property(property).value<QColor>().rgba() : 0;
}

// A font sized in points has no pixel size and gives -1; a null item gives 0.
int pixel_size_of(QQuickItem* item) { return item ? item->property("font").value<QFont>().pixelSize() : 0; }

bool has_focus(QQuickItem* item) {
    if (!item)
        return false;
    if (item->hasActiveFocus())
        return true;
    // A button can hold the focus in a child of this name instead of in itself. Only direct
    // children are looked at.
    for (QQuickItem* child : item->childItems())
        if (child->objectName() == QStringLiteral("BrandButtonFocus") && child->hasActiveFocus())
            return true;
    return false;
}

#if QT_CONFIG(accessibility)
// Accessibility is switched on first, since a test run has no assistive technology to do it.
QAccessibleInterface* accessible(QQuickItem* item) {
    QAccessible::setActive(true);
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
}

namespace {
// Searches depth first and compares the objects behind the nodes. Depths 0 to 40 are examined,
// which bounds the recursion; anything deeper counts as absent.
bool has_node(QAccessibleInterface* node, const QObject* object, int depth) {
    if (!node || depth > 40) return false;
    if (node->object() == object) return true;
    for (int i = 0; i < node->childCount(); ++i)
        if (has_node(node->child(i), object, depth + 1)) return true;
    return false;
}
}  // namespace

bool in_accessible_tree(const LoadedWindow& w, QQuickItem* item) {
    QAccessible::setActive(true);
    return item && has_node(QAccessible::queryAccessibleInterface(w.window.get()), item, 0);
}
#endif

// Compares channel by channel, limit included, and ignores alpha. With tolerance 8, red 100
// matches 108 but not 109.
bool near_colour(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

::testing::AssertionResult pixel_is(const QImage& image, int x, int y, QRgb expected, int tolerance) {
    const QRgb actual = image.pixel(x, y);
    if (near_colour(actual, expected, tolerance))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel at " << x << "," << y << " is #"
                                         << QString::number(actual & 0xFFFFFF, 16).toStdString() << ", expected #"
                                         << QString::number(expected & 0xFFFFFF, 16).toStdString() << " within "
                                         << tolerance;
}

// Adding 127 rounds to the nearest value instead of down: 11 over 0 at alpha 128 is 1408 / 255 =
// 5.52 and gives 6. The result is opaque.
QRgb blend(QRgb over, int alpha, QRgb under) {
    auto mix = [&](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
    return qRgb(mix(qRed(over), qRed(under)), mix(qGreen(over), qGreen(under)), mix(qBlue(over), qBlue(under)));
}

QImage screenshot(const LoadedWindow& w, const QString& file_name) {
    // The pointer rests on the window's frame, where nothing shows a hover.
    QTest::mouseMove(w.window.get(), QPoint(0, 449));
    settle();
    QImage shot = w.window->grabWindow();
    // At this size one image pixel is one window pixel, so window coordinates can be used on the
    // image directly.
    EXPECT_EQ(shot.size(), QSize(600, 450));
    EXPECT_TRUE(shot.save(artifact_path(file_name)));
    return shot;
}

int count_near(const QImage& image, const QRect& area, QRgb colour, int tolerance) {
    int count = 0;
    // QRect's bottom() and right() are inclusive: QRect(10, 20, 3, 2) covers x 10 to 12 and y 20
    // to 21, six pixels. The area must lie within the image.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near_colour(image.pixel(x, y), colour, tolerance))
                ++count;
    return count;
}

// Uses qGray()'s weighted brightness; a pixel exactly at the limit is not counted.
int count_dark(const QImage& image, const QRect& area, int below) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < below)
                ++count;
    return count;
}

std::unique_ptr<QObject> shell_stand_in(const LoadedWindow& w) {
    std::unique_ptr<QObject> shell = create_qml(*w.engine, QByteArrayLiteral(R"(
        import QtQuick
        Connections {
            ignoreUnknownSignals: true
            function onConfirm_action() {
                if (!target.agreement_accepted) {
                    target.show_agreement_hint()
                    return
                }
                target.busy = true
                target.can_cancel = true
                target.action_label = "安装"
                target.progress_visible = true
                target.progress = 0
                target.status_text = "正在准备"
            }
        }
    )"));
    // The handler has nothing to listen to until target is set, so the window is attached after
    // creation. If creation failed, the caller gets null.
    if (shell)
        shell->setProperty("target", QVariant::fromValue<QObject*>(w.window.get()));
    return shell;
}

}  // namespace vorpa::ui::testing
