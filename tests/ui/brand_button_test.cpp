// The brand button: looks per variant and state, pointer, keys and assistive technology.
#include <gtest/gtest.h>

#include <QColor>
#include <QFont>
#include <QQuickItem>
#include <QTest>
#if QT_CONFIG(accessibility)
#include <QAccessible>
#endif

#include "ui_test_support.h"
#include "ui_toolkit.h"

namespace {

using vorpa::ui::testing::create_qml;
using vorpa::ui::testing::kNoAccessibility;

// Checks a button component by loading a small QML scene with two of them and comparing what they
// show and raise with fixed expected values. The fixture builds a new engine and an active window
// for each of its tests; the tests set properties or send mouse, key and accessibility events,
// then read colours, sizes and click counters back through the property system. Inner parts are
// found by object name, and a null result means that the part is not drawn. The enumerators reach
// QML as plain integers, so their values must match the component's numbering. The image tinting
// behind the icons is tested apart, without a window.
enum Variant { Primary = 0, Secondary = 1, Subtle = 2, Link = 3, Glyph = 4 };

// Both buttons sit inside the outer item because an unaccepted key event travels up to the parent,
// where it is counted. The click counters are declared in the scene so that C++ can read them as
// properties, and focus_state hands the FocusState object out in the same way. The buttons cover x
// 20 to 140 and y 20 to 54 and 80 to 114; coordinates in the tests depend on this.
const QByteArray kScene = R"(
import QtQuick
import VorpaUi
Window {
    width: 400; height: 300; color: "#808080"
    readonly property QtObject focus_state: FocusState
    Item {
        id: outer
        objectName: "outer"
        anchors.fill: parent
        property int passed_keys: 0
        // Counts the keys that the buttons leave unhandled (modifier presses aside).
        Keys.onPressed: (event) => {
            if (event.key !== Qt.Key_Control && event.key !== Qt.Key_Shift)
                outer.passed_keys++
            event.accepted = true
        }
        BrandButton {
            objectName: "button"
            x: 20; y: 20; width: 120; height: 34
            text: "继续安装"
            property int clicks: 0
            onClicked: clicks++
        }
        BrandButton {
            objectName: "second"
            x: 20; y: 80; width: 120; height: 34
            text: "取消安装"
            property int clicks: 0
            onClicked: clicks++
        }
    }
}
)";

// Gives each test a shown, active window with two untouched buttons. Counters, focus and the focus
// flag therefore start afresh, and a test may leave a button disabled or its variant changed.
class BrandButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_ = std::make_unique<QQmlEngine>();
        // The services go onto the engine before the scene is created from it, so they are in
        // place when the QML loads.
        vorpa::ui::install_engine_services(*engine_);
        root_ = create_qml(*engine_, kScene);
        window_ = qobject_cast<QQuickWindow*>(root_.get());
        ASSERT_NE(window_, nullptr);
        window_->show();
        window_->requestActivate();
        // Key events and active focus need an active window. A fatal failure here makes the test
        // framework skip the test body, so the bodies can use the pointers without checking them.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
        button_ = find("button");
        second_ = find("second");
        ASSERT_NE(button_, nullptr);
        ASSERT_NE(second_, nullptr);
    }

    // Searches the whole tree below the window and returns null if nothing has that name.
    QQuickItem* find(const char* name) const {
        return window_->findChild<QQuickItem*>(QString::fromUtf8(name));
    }
    // Returns null for a part that the current variant does not draw, which the glyph test uses as
    // proof of absence. A pointer from here can go stale when a later change of variant replaces
    // the content, so look it up again after one.
    static QQuickItem* part(QQuickItem* button, const char* name) {
        vorpa::ui::testing::settle();  // a replaced content element goes on the next turn
        return button->findChild<QQuickItem*>(QString::fromUtf8(name));
    }
    static QColor body(QQuickItem* button) { return button->property("color").value<QColor>(); }
    // Needs a variant that draws text, since the part is used without a null check.
    static QColor text_colour(QQuickItem* button) { return part(button, "BrandButtonText")->property("color").value<QColor>(); }
    static int clicks(QQuickItem* button) { return button->property("clicks").toInt(); }
    // Scene coordinates are what the mouse functions take for the window. For the first button
    // this gives (20 + 60, 20 + 17) = (80, 37).
    static QPoint centre(QQuickItem* item) {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    }
    // Changes the QML object and no member of the fixture, so it can be const. A failed assertion
    // in here ends this helper but not the test that called it.
    void set_focus_visible(bool on) const {
        QObject* state = window_->property("focus_state").value<QObject*>();
        ASSERT_NE(state, nullptr);
        state->setProperty("focus_visible", on);
    }
    // Focus is held by an inner item and not by the button itself, so that item is the one to ask.
    bool focused(QQuickItem* button) const { return part(button, "BrandButtonFocus")->hasActiveFocus(); }

    // The engine is declared before the root object, so it is destroyed after it; objects made by
    // an engine must not outlive it.
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QObject> root_;
    // This pointer and the two below are not owning: they point into the tree that root_ owns.
    QQuickWindow* window_ = nullptr;
    QQuickItem* button_ = nullptr;
    QQuickItem* second_ = nullptr;
};

// One row of expected values: body, text and size while enabled, then the two colours while
// disabled.
struct VariantLook {
    Variant variant;
    QColor body;
    QColor text;
    int pixel_size;
    QColor disabled_body;
    QColor disabled_text;
};

TEST_F(BrandButtonTest, EachVariantHasItsColoursSizesAndDisabledLook) {
    // Built with fromRgba because the plain QColor constructor for such a number ignores the alpha
    // byte and would give opaque black. The comparisons below use rgba(), so alpha counts in them.
    const QColor transparent = QColor::fromRgba(0x00000000);
    // Glyph has no row here because it draws no text to check; it has a test of its own.
    const VariantLook looks[] = {
        {Primary, QColor(0xFFA500), QColor(0xFFFFFF), 16, QColor(0xEDC187), QColor(0xFFFFFF)},
        {Secondary, QColor(0xF5F2EF), QColor(0x39312B), 13, transparent, QColor(0x86817C)},
        {Subtle, transparent, QColor(0x39312B), 13, transparent, QColor(0x86817C)},
        {Link, transparent, QColor(0x0062C4), 13, transparent, QColor(0x86817C)},
    };
    for (const VariantLook& look : looks) {
        SCOPED_TRACE(look.variant);
        button_->setProperty("variant", look.variant);
        // The same button serves all rows and the previous round left it disabled.
        button_->setEnabled(true);
        EXPECT_EQ(body(button_).rgba(), look.body.rgba());
        EXPECT_EQ(text_colour(button_).rgba(), look.text.rgba());
        QQuickItem* text = part(button_, "BrandButtonText");
        EXPECT_EQ(text->property("font").value<QFont>().pixelSize(), look.pixel_size);
        EXPECT_EQ(text->property("font").value<QFont>().weight(), QFont::Normal);
        EXPECT_EQ(button_->property("radius").toReal(), 3.0);
        // Read straight after the change, so the disabled look must apply without the variant
        // being set again.
        button_->setEnabled(false);
        EXPECT_EQ(body(button_).rgba(), look.disabled_body.rgba());
        EXPECT_EQ(text_colour(button_).rgba(), look.disabled_text.rgba());
    }
}

TEST_F(BrandButtonTest, TextIsCentredAndNeverWrappedOrElided) {
    button_->setProperty("text", QStringLiteral("一段比按钮宽得多的说明文字，不换行也不省略"));
    QQuickItem* text = part(button_, "BrandButtonText");
    ASSERT_NE(text, nullptr);
    // The text's rectangle is moved into button coordinates, where text wider than the button
    // starts at a negative x.
    const QRectF box = text->mapRectToItem(button_, QRectF(0, 0, text->width(), text->height()));
    EXPECT_GT(box.width(), button_->width());
    // Centred means an equal overhang on both sides. Text 260 wide in the 120 wide button runs
    // from -70 to 190, and 190 - 120 = 70. The tolerance admits half a pixel of rounding.
    EXPECT_NEAR(box.left(), -(box.right() - button_->width()), 0.51);
    EXPECT_NEAR(box.top() + box.height() / 2, button_->height() / 2, 0.51);
    EXPECT_EQ(text->property("lineCount").toInt(), 1);
    EXPECT_FALSE(text->property("truncated").toBool());
}

TEST_F(BrandButtonTest, HoverAndPressColours) {
    const QPoint inside = centre(button_);
    // This point is clear of both buttons, so moving there ends the hover without starting one on
    // the other button.
    const QPoint outside(300, 250);

    button_->setProperty("variant", Primary);
    QTest::mouseMove(window_, inside);
    EXPECT_EQ(body(button_).rgb(), QColor(0xF29500).rgb());
    QTest::mousePress(window_, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(body(button_).rgb(), QColor(0xDF8700).rgb());
    // Pressed wins even with the pointer moved off; a release off the button raises nothing.
    QTest::mouseMove(window_, outside);
    EXPECT_EQ(body(button_).rgb(), QColor(0xDF8700).rgb());
    QTest::mouseRelease(window_, Qt::LeftButton, Qt::NoModifier, outside);
    EXPECT_EQ(body(button_).rgb(), QColor(0xFFA500).rgb());
    // The press began on the button but the release was off it, so it does not count as a click.
    EXPECT_EQ(clicks(button_), 0);
    // One pixel away from the last position, so the pointer really moves while staying off the
    // button.
    QTest::mouseMove(window_, outside + QPoint(1, 1));

    struct Hover { Variant variant; QRgb body; };
    // These values include alpha, so rgba() is compared. Link keeps a fully transparent body under
    // the pointer, and Glyph gets white at alpha 0x35, which is 53 of 255 or about a fifth.
    for (const Hover h : {Hover{Secondary, 0xFFEEEAE5}, Hover{Subtle, 0xFFF5F2EF}, Hover{Link, 0x00000000},
                          Hover{Glyph, 0x35FFFFFF}}) {
        SCOPED_TRACE(h.variant);
        button_->setProperty("variant", h.variant);
        QTest::mouseMove(window_, inside);
        EXPECT_EQ(body(button_).rgba(), h.body);
        // Leaving the button here lets the next variant start without hover.
        QTest::mouseMove(window_, outside);
    }
    button_->setProperty("variant", Link);
    QTest::mouseMove(window_, inside);
    // A link has no hover body, so its hover shows in the text colour instead.
    EXPECT_EQ(text_colour(button_).rgb(), QColor(0x004EAC).rgb());
    QTest::mouseMove(window_, outside);
    EXPECT_EQ(text_colour(button_).rgb(), QColor(0x0062C4).rgb());

    // Disabled: no hover or pressed colour, no click.
    button_->setProperty("variant", Primary);
    button_->setEnabled(false);
    QTest::mouseMove(window_, inside);
    EXPECT_EQ(body(button_).rgb(), QColor(0xEDC187).rgb());
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, inside);
    EXPECT_EQ(body(button_).rgb(), QColor(0xEDC187).rgb());
    // The counter is still 0 for the whole test: neither the abandoned press nor the click on the
    // disabled button was counted.
    EXPECT_EQ(clicks(button_), 0);
}

TEST_F(BrandButtonTest, ClickTakesFocusThenRaisesOnceAndDoubleClickRaisesTwice) {
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, centre(button_));
    EXPECT_EQ(clicks(button_), 1);
    EXPECT_TRUE(focused(button_));
    // Sent to the second button, whose counter is still 0, so the 2 below comes from the double
    // click alone.
    QTest::mouseDClick(window_, Qt::LeftButton, Qt::NoModifier, centre(second_));
    EXPECT_EQ(clicks(second_), 2);
    EXPECT_TRUE(focused(second_));
    // Only the left button clicks.
    QTest::mouseClick(window_, Qt::RightButton, Qt::NoModifier, centre(button_));
    EXPECT_EQ(clicks(button_), 1);
}

TEST_F(BrandButtonTest, SpaceAndReturnActivateOnPressOthersTravelOn) {
    // Keys go to the focused item, so without this step none of the presses below would reach the
    // button.
    QMetaObject::invokeMethod(button_, "take_focus");
    ASSERT_TRUE(focused(button_));
    QObject* outer = find("outer");

    // The expected changes for one press. In each case they add up to 1: a key either activates
    // the button or reaches the outer item, never both.
    struct KeyCase { Qt::Key key; Qt::KeyboardModifiers modifiers; int clicks; int passed; };
    // Control and Shift do not stop Space or Return from activating. The test library also sends
    // the modifier's own key press, which is why the scene leaves those two keys out of its count.
    const KeyCase cases[] = {
        {Qt::Key_Space, Qt::NoModifier, 1, 0},
        {Qt::Key_Return, Qt::NoModifier, 1, 0},
        {Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
        {Qt::Key_Space, Qt::ControlModifier, 1, 0},
        {Qt::Key_Return, Qt::ShiftModifier, 1, 0},
        {Qt::Key_A, Qt::NoModifier, 0, 1},
        {Qt::Key_Escape, Qt::NoModifier, 0, 1},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.key);
        // The counters run on through all the cases, so each case compares differences rather than
        // totals.
        const int clicks_before = clicks(button_);
        const int passed_before = outer->property("passed_keys").toInt();
        QTest::keyPress(window_, c.key, c.modifiers);
        // Activation happens on the press, before any release.
        EXPECT_EQ(clicks(button_) - clicks_before, c.clicks);
        EXPECT_EQ(outer->property("passed_keys").toInt() - passed_before, c.passed);
        QTest::keyRelease(window_, c.key, c.modifiers);
        // Checked again after the release, which must not add a second click.
        EXPECT_EQ(clicks(button_) - clicks_before, c.clicks);
    }

    // Held down: each repeated press activates again.
    const int before = clicks(button_);
    // Two presses without a release between them stand for a key held down, so the count rises by
    // 2.
    QTest::keyPress(window_, Qt::Key_Space);
    QTest::keyPress(window_, Qt::Key_Space);
    QTest::keyRelease(window_, Qt::Key_Space);
    EXPECT_EQ(clicks(button_) - before, 2);

    // A focused button that becomes disabled ignores Space and Return.
    button_->setEnabled(false);
    QTest::keyClick(window_, Qt::Key_Space);
    QTest::keyClick(window_, Qt::Key_Return);
    // Measured from the same starting count as the held key, so 2 means that the disabled button
    // added nothing.
    EXPECT_EQ(clicks(button_) - before, 2);
}

TEST_F(BrandButtonTest, TabMovesFocusAndDisabledButtonsRefuseIt) {
    // Nothing has focus at the start, so the first Tab lands on the first button in the chain.
    QTest::keyClick(window_, Qt::Key_Tab);
    EXPECT_TRUE(focused(button_));
    QTest::keyClick(window_, Qt::Key_Tab);
    EXPECT_TRUE(focused(second_));
    button_->setEnabled(false);
    QTest::keyClick(window_, Qt::Key_Tab);
    EXPECT_TRUE(focused(second_));  // the only button left in the chain
    // A disabled button must refuse focus when asked directly too, not just be passed over by Tab.
    QMetaObject::invokeMethod(button_, "take_focus");
    EXPECT_FALSE(focused(button_));
}

TEST_F(BrandButtonTest, FocusBorderNeedsFocusTheFlagAndEnabled) {
    QMetaObject::invokeMethod(button_, "take_focus");
    // Focus by itself draws no border, because the flag has not been turned on yet.
    EXPECT_EQ(button_->property("border").value<QObject*>()->property("width").toInt(), 0);
    // The border is an object property of its own, so its width is reached in two steps. The
    // lambda reads it anew at each call and so sees every later change.
    auto border_width = [&] { return button_->property("border").value<QObject*>()->property("width").toReal(); };
    auto border_colour = [&] {
        return button_->property("border").value<QObject*>()->property("color").value<QColor>();
    };

    set_focus_visible(true);
    EXPECT_EQ(border_width(), 2.0);
    EXPECT_EQ(border_colour().rgb(), QColor(0x824000).rgb());
    EXPECT_EQ(button_->property("radius").toReal(), 3.0);

    button_->setProperty("variant", Glyph);
    EXPECT_EQ(border_width(), 2.0);
    // The glyph button has a white border where the variant before it had a dark brown one; the
    // width stays the same.
    EXPECT_EQ(border_colour().rgb(), QColor(0xFFFFFF).rgb());

    // A link shows focus by bold text instead of a border.
    button_->setProperty("variant", Link);
    EXPECT_EQ(border_width(), 0.0);
    EXPECT_EQ(part(button_, "BrandButtonText")->property("font").value<QFont>().weight(), QFont::Bold);

    button_->setProperty("variant", Secondary);
    // Turning the flag off hides the border but must leave the focus where it is, as the check on
    // focused() shows.
    set_focus_visible(false);
    EXPECT_EQ(border_width(), 0.0);
    EXPECT_TRUE(focused(button_));
    // Turned on again so that the border is visible before the focus moves; otherwise the 0
    // expected afterwards would prove nothing.
    set_focus_visible(true);
    EXPECT_EQ(border_width(), 2.0);
    // Focus moved elsewhere: the border follows it.
    QMetaObject::invokeMethod(second_, "take_focus");
    EXPECT_EQ(border_width(), 0.0);
    EXPECT_EQ(second_->property("border").value<QObject*>()->property("width").toReal(), 2.0);
    // Disabling removes the border at once.
    second_->setEnabled(false);
    EXPECT_EQ(second_->property("border").value<QObject*>()->property("width").toReal(), 0.0);
}

TEST_F(BrandButtonTest, GlyphVariantDrawsTheBarOrTheTintedIconAndNoText) {
    button_->setProperty("variant", Glyph);
    button_->setProperty("bar_glyph", true);
    button_->setProperty("text", QStringLiteral("最小化"));
    // The expected rectangles below hold for a 26 x 26 button.
    button_->setWidth(26);
    button_->setHeight(26);
    EXPECT_EQ(part(button_, "BrandButtonText"), nullptr);
    EXPECT_EQ(part(button_, "BrandButtonIcon"), nullptr);
    QQuickItem* bar = part(button_, "BrandButtonBar");
    ASSERT_NE(bar, nullptr);
    // The 12 x 2 bar is centred: 7 + 12 + 7 and 12 + 2 + 12 both give 26.
    EXPECT_EQ(bar->mapRectToItem(button_, QRectF(0, 0, bar->width(), bar->height())), QRectF(7, 12, 12, 2));
    EXPECT_EQ(bar->property("color").value<QColor>().rgba(), 0xFFFFFFFF);

    button_->setProperty("bar_glyph", false);
    button_->setProperty("icon", QUrl(QStringLiteral("qrc:/qt/qml/VorpaUi/close.png")));
    // Bar and icon exclude each other, so switching the flag off must remove the bar.
    EXPECT_EQ(part(button_, "BrandButtonBar"), nullptr);
    QQuickItem* icon = part(button_, "BrandButtonIcon");
    ASSERT_NE(icon, nullptr);
    // The 16 x 16 icon is centred as well, with 5 pixels on each side.
    EXPECT_EQ(icon->mapRectToItem(button_, QRectF(0, 0, icon->width(), icon->height())), QRectF(5, 5, 16, 16));
    // The image address carries the tint as eight hex digits, alpha first, followed by the address
    // of the source picture.
    EXPECT_EQ(icon->property("source").toUrl().toString(),
              QStringLiteral("image://tint/ffffffff/qrc:/qt/qml/VorpaUi/close.png"));
    // The status shows that the tinted picture was really loaded, which a correct address alone
    // would not prove.
    EXPECT_EQ(icon->property("status").toInt(), 1);  // Image.Ready
    button_->setEnabled(false);
    // Disabling changes the address of the same icon item, so the pointer from before still
    // serves. The alpha falls from ff to 66, which is 102 of 255 or 40 percent.
    EXPECT_EQ(icon->property("source").toUrl().toString(),
              QStringLiteral("image://tint/66ffffff/qrc:/qt/qml/VorpaUi/close.png"));
    EXPECT_EQ(body(button_).alpha(), 0);
}

TEST(TintedImage, KeepsTheShapeInTheGivenColour) {
    const QImage source(QStringLiteral(":/qt/qml/VorpaUi/close.png"));
    ASSERT_FALSE(source.isNull());
    // An opaque tint must keep the alpha of the source, and a partly transparent one must scale
    // it.
    for (const QRgb tint : {0xFFFFFFFFu, 0x66FFFFFFu}) {
        // The number is written as eight hex digits padded with zeros, so 0x66FFFFFF gives an id
        // starting with 66ffffff.
        const QImage tinted = vorpa::ui::tinted_image(QStringLiteral("%1/qrc:/qt/qml/VorpaUi/close.png")
                                                          .arg(tint, 8, 16, QLatin1Char('0')));
        ASSERT_EQ(tinted.size(), source.size());
        int opaque = 0;
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                const QRgb in = source.pixel(x, y);
                const QRgb out = tinted.pixel(x, y);
                // Adding 127 before the division rounds to the nearest value. A source alpha of
                // 128 under tint alpha 102 gives (13056 + 127) / 255 = 51, and under an opaque
                // tint it stays 128.
                EXPECT_EQ(qAlpha(out), (qAlpha(in) * qAlpha(tint) + 127) / 255);
                // Colour is compared just where something is visible, since a fully transparent
                // pixel has no meaningful colour. Both tints are white, hence 255 in each channel.
                if (qAlpha(out) > 0) {
                    EXPECT_EQ(qRed(out), 255);
                    EXPECT_EQ(qGreen(out), 255);
                    EXPECT_EQ(qBlue(out), 255);
                    ++opaque;
                }
            }
        // Guards against an empty result: a picture without visible pixels would pass the colour
        // checks above without testing anything.
        EXPECT_GT(opaque, 500);
    }
    // Nothing outside the module's resources, and no malformed ids.
    EXPECT_TRUE(vorpa::ui::tinted_image(QStringLiteral("ffffffff/file:///etc/passwd")).isNull());
    // An id with a colour but no source after it is refused with a null image.
    EXPECT_TRUE(vorpa::ui::tinted_image(QStringLiteral("ffffffff")).isNull());
    // The colour part has the right length, but its characters are not hex digits.
    EXPECT_TRUE(vorpa::ui::tinted_image(QStringLiteral("zzzzzzzz/qrc:/qt/qml/VorpaUi/close.png")).isNull());
}

TEST_F(BrandButtonTest, AssistiveTechnologySeesAButtonWithItsTextStateAndDefaultAction) {
#if QT_CONFIG(accessibility)
    // Accessibility is switched on before the interface is asked for, so the test does not depend
    // on a screen reader running.
    QAccessible::setActive(true);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(button_);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::Button);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("继续安装"));
    EXPECT_FALSE(node->state().disabled);
    QAccessibleActionInterface* actions = node->actionInterface();
    ASSERT_NE(actions, nullptr);
    // Asserted before the action is used, so a missing press action fails here and not as a wrong
    // click count.
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));

    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks(button_), 1);
    EXPECT_FALSE(focused(button_));  // the action does not move the focus

    // The label follows the text, also for a glyph that draws none.
    button_->setProperty("variant", Glyph);
    button_->setProperty("bar_glyph", true);
    button_->setProperty("text", QStringLiteral("最小化"));
    // The same interface is asked again after the changes, so the name has to be read live from
    // the button and not fixed when the interface was made.
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("最小化"));

    button_->setEnabled(false);
    EXPECT_TRUE(node->state().disabled);
    // The action interface stays reachable on a disabled button, so the press itself must do
    // nothing and the count must remain 1.
    actions->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks(button_), 1);
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

}  // namespace
