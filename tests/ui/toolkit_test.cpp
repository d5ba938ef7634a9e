// The toolkit as the forms expect it: software renderer, Basic style, fixed light palette and
// the window's default font with its stand-in.
#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QSGRendererInterface>
#include <QTest>

#include "ui_test_support.h"
#include "ui_toolkit.h"

namespace {

using vorpa::ui::testing::create_qml;

TEST(UiToolkit, RendersInSoftwareWithTheBasicStyle) {
    EXPECT_EQ(QQuickStyle::name(), QStringLiteral("Basic"));
    auto w = vorpa::ui::testing::load_window();
    w.show();
    ASSERT_NE(w.window->rendererInterface(), nullptr);
    EXPECT_EQ(w.window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
}

TEST(UiToolkit, DefaultFontIsTheWindowsFamilyWithItsStandIn) {
    const QFont font = QGuiApplication::font();
    EXPECT_EQ(font.family(), QStringLiteral("Microsoft YaHei UI"));
    if (QFontDatabase::families().contains(QStringLiteral("Microsoft YaHei UI")))
        GTEST_SKIP() << "the family is installed here; no stand-in needed";
    EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("Noto Sans CJK SC"));

    // A plain text of the forms asks for the same family.
    QQmlEngine engine;
    vorpa::ui::install_engine_services(engine);
    auto text = create_qml(engine, "import QtQuick\nText { text: \"柏舟\"; font.pixelSize: 13 }");
    // The snippet sets the pixel size alone, so the family read here has to come from the
    // application's default font.
    const QFont used = text->property("font").value<QFont>();
    EXPECT_EQ(used.family(), QStringLiteral("Microsoft YaHei UI"));
    EXPECT_EQ(used.pixelSize(), 13);
    EXPECT_EQ(QFontInfo(used).family(), QStringLiteral("Noto Sans CJK SC"));
}

TEST(UiToolkit, ReadyMadeWidgetsInTheWindowDrawDarkTextOnTheWhitePage) {
    auto w = vorpa::ui::testing::load_window();
    auto check_box = create_qml(*w.engine, R"(
import QtQuick
import QtQuick.Controls.Basic
CheckBox { text: "同意柏舟AI的" }
)");
    // Puts the box into the window's scene before its palette and font are read. Ownership stays
    // with the unique_ptr; check_box is declared after w and so is destroyed before the window and
    // its engine.
    qobject_cast<QQuickItem*>(check_box.get())->setParentItem(w.window->contentItem());
    QObject* palette = check_box->property("palette").value<QObject*>();
    ASSERT_NE(palette, nullptr);
    // rgba() is laid out as 0xAARRGGBB: black with alpha 0xE6, which is 230 of 255 or about 90
    // percent opaque.
    EXPECT_EQ(palette->property("windowText").value<QColor>().rgba(), 0xE6000000u);
    EXPECT_EQ(palette->property("text").value<QColor>().rgba(), 0xE6000000u);
    EXPECT_EQ(check_box->property("font").value<QFont>().family(), QStringLiteral("Microsoft YaHei UI"));
}

}  // namespace
