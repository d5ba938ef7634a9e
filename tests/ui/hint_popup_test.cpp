// The hint popup: its two forms chosen by hint_url, its place in the window, the focus on its
// button, the ways it closes, and one popup at a time.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

// The two addresses differ only in the value of file, so a comparison of the whole text tells
// which one a popup shows. The host lies under the reserved .test domain, which no public name can
// use.
const QString kPrivacy = QStringLiteral("https://www.example.test/service/template/displayContent.php?file=privacy");
const QString kLicence = QStringLiteral("https://www.example.test/service/template/displayContent.php?file=service");

// Null when the window's property holds no object. The tests read that as "no popup is
// remembered", while open_popups() looks at the popups themselves; a close is complete when both
// agree.
QObject* handle(const LoadedWindow& w) { return w.get("hint_popup_handle").value<QObject*>(); }

// The window's function is called by name through the meta-object, as the test has no C++
// declaration for it. The settle() lets pending work run before the caller looks up the popup's
// items.
void agreement_hint(const LoadedWindow& w) {
    QMetaObject::invokeMethod(w.window.get(), "show_agreement_hint");
    settle();
}

// The argument is passed as a QString, so the function has to declare a string parameter: the
// meta-object matches by type, and an untyped QML parameter would be a QVariant.
void link_hint(const LoadedWindow& w, const QString& url) {
    QMetaObject::invokeMethod(w.window.get(), "show_link_hint", Q_ARG(QString, url));
    settle();
}

// The hint popups that are open, wherever they are.
int open_popups(const LoadedWindow& w) {
    // Settles first, so that a popup still on its way out does not count when the caller has just
    // closed it.
    settle();
    int open = 0;
    // Searches the window's whole object tree by object name instead of asking the handle. A
    // replaced popup that stayed open is found this way, although the handle no longer points to
    // it. Either opened or visible is enough, since a popup in a transition is visible without
    // being opened.
    const QList<QObject*> all = w.window->findChildren<QObject*>(QStringLiteral("HintPopup"));
    for (QObject* popup : all)
        if (popup->property("opened").toBool() || popup->property("visible").toBool())
            ++open;
    return open;
}

// The box is centred: 140 + 320 + 140 gives a width of 600 and 152 + 146 + 152 a height of 450.
// The link form follows the same rule with its larger box.
TEST(HintPopup, AgreementHintIsASmallBoxWithTheFocusOnItsButton) {
    LoadedWindow w = load_window();
    w.show();
    agreement_hint(w);
    QObject* popup = handle(w);
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->property("visible").toBool());
    QQuickItem* box = named(w, QStringLiteral("hint_box"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(scene_rect(box), QRectF(140, 152, 320, 146));
    EXPECT_EQ(colour_of(box), 0xFFFFFFFFu);
    EXPECT_EQ(box->property("radius").toDouble(), 6);
    QObject* border = box->property("border").value<QObject*>();
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(border->property("width").toInt(), 1);
    EXPECT_EQ(border->property("color").value<QColor>().rgba(), 0xFFD8D4CFu);

    // The parts are measured relative to the box, with a margin of 20 on its sides. The title is
    // 320 - 2 * 20 = 280 wide, and the button ends at 216 + 84 = 300 and 94 + 32 = 126, which
    // leaves 20 to the right and bottom edges.
    QQuickItem* title = named(w, QStringLiteral("hint_title"));
    QQuickItem* message = named(w, QStringLiteral("hint_message"));
    QQuickItem* confirm = named(w, QStringLiteral("hint_confirm_button"));
    EXPECT_EQ(text_of(title), QStringLiteral("安装提示"));
    EXPECT_EQ(pixel_size_of(title), 16);
    EXPECT_EQ(title->property("font").value<QFont>().weight(), 600);
    EXPECT_EQ(colour_of(title), 0xFF302820u);
    EXPECT_EQ(text_of(message), QStringLiteral("请先勾选同意用户许可和隐私政策。"));
    EXPECT_EQ(pixel_size_of(message), 14);
    EXPECT_EQ(colour_of(message), 0xFF514A43u);
    // Text height depends on the font in use, so it is read from the item and not written as a
    // number. With a height of 22, for example, the message would have to start at 20 + 22 + 8 =
    // 50.
    const double title_height = title->property("implicitHeight").toDouble();
    EXPECT_EQ(rect_in(title, box), QRectF(20, 20, 280, title_height));
    EXPECT_EQ(rect_in(message, box).topLeft(), QPointF(20, 20 + title_height + 8));
    EXPECT_EQ(rect_in(confirm, box), QRectF(216, 94, 84, 32));
    EXPECT_EQ(text_of(confirm), QStringLiteral("确定"));
    EXPECT_EQ(confirm->property("variant").toInt(), 0);
    // This form has no address to show, so the row for it must not exist at all.
    EXPECT_EQ(slot_item(w, "HintLinkRow"), nullptr);
    EXPECT_TRUE(has_focus(confirm));
}

// One window serves the whole table, so each entry also shows that the popup can be opened again
// after the previous way of closing it.
TEST(HintPopup, EachWayOfClosingIt) {
    LoadedWindow w = load_window();
    w.show();
    QSignalSpy drag(w.window.get(), SIGNAL(drag_window()));
    // The lambdas look up the button when they run, not when the table is built: at that point no
    // popup is open yet. The two keys sent to the button need no focus call, because the popup
    // opens with the focus there.
    struct Way { const char* name; std::function<void()> close; };
    const Way ways[] = {
        {"click on the button", [&] { click(w, named(w, QStringLiteral("hint_confirm_button"))); }},
        {"space on the button", [&] { press_key(w, Qt::Key_Space); }},
        {"return on the button", [&] { press_key(w, Qt::Key_Return); }},
        {"escape", [&] { press_key(w, Qt::Key_Escape); }},
        {"press outside", [&] {
             // The link form covers x 70 to 530 and y 133 to 317, so (20, 440) is clear of it on
             // both axes and still inside the window.
             QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 440));
             settle();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        link_hint(w, kLicence);
        // Without this check a popup that never opened would satisfy the closing checks below.
        ASSERT_EQ(open_popups(w), 1);
        way.close();
        EXPECT_EQ(handle(w), nullptr);
        EXPECT_EQ(open_popups(w), 0);
        // The address stays in the property.
        EXPECT_EQ(w.get("hint_url").toString(), kLicence);
    }
}

TEST(HintPopup, PressesInsideTheBoxLeaveItOpen) {
    LoadedWindow w = load_window();
    w.show();
    agreement_hint(w);
    // The agreement box covers x 140 to 460 and y 152 to 298. The last two points lie near its
    // bottom left and top right corners, away from the button at (356, 246), which would close the
    // popup.
    for (const QPoint& p : {centre(named(w, QStringLiteral("hint_title"))), QPoint(150, 280), QPoint(440, 160)}) {
        QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, p);
        settle();
        EXPECT_NE(handle(w), nullptr) << p.x() << "," << p.y();
        EXPECT_EQ(open_popups(w), 1);
    }
    // Escape still reaches the key area once the box itself holds the focus.
    EXPECT_TRUE(named(w, QStringLiteral("hint_key_area"))->hasActiveFocus());
    press_key(w, Qt::Key_Escape);
    EXPECT_EQ(handle(w), nullptr);
}

// The box is 38 higher than the agreement form, 184 against 146: the field's 30 and a gap of 8.
// The button keeps its margin of 20, as 356 + 84 = 440 and 132 + 32 = 164.
TEST(HintPopup, LinkHintShowsTheAddressReadOnly) {
    LoadedWindow w = load_window();
    w.show();
    link_hint(w, kPrivacy);
    QQuickItem* box = named(w, QStringLiteral("hint_box"));
    EXPECT_EQ(scene_rect(box), QRectF(70, 133, 460, 184));
    EXPECT_EQ(text_of(named(w, QStringLiteral("hint_title"))), QStringLiteral("无法打开默认浏览器"));
    EXPECT_EQ(text_of(named(w, QStringLiteral("hint_message"))), QStringLiteral("请复制下方地址，在浏览器中打开。"));
    QQuickItem* field = slot_item(w, "HintLinkRow");
    ASSERT_NE(field, nullptr);
    QQuickItem* message = named(w, QStringLiteral("hint_message"));
    const QRectF message_rect = rect_in(message, box);
    EXPECT_EQ(rect_in(field, box), QRectF(20, message_rect.y() + message->property("implicitHeight").toDouble() + 8, 420, 30));
    EXPECT_EQ(text_of(field), kPrivacy);
    EXPECT_TRUE(field->property("readOnly").toBool());
    EXPECT_EQ(rect_in(named(w, QStringLiteral("hint_confirm_button")), box), QRectF(356, 132, 84, 32));
    EXPECT_TRUE(has_focus(named(w, QStringLiteral("hint_confirm_button"))));

    // Typing changes nothing; selecting and copying works.
    field->forceActiveFocus(Qt::MouseFocusReason);
    // The focus was moved to the field first, as the popup gives it to the button. Both the text
    // and hint_url are compared afterwards, so an edit reaching either of them is noticed.
    for (Qt::Key key : {Qt::Key_A, Qt::Key_B, Qt::Key_Delete})
        press_key(w, key);
    press_key(w, Qt::Key_Backspace);
    EXPECT_EQ(text_of(field), kPrivacy);
    EXPECT_EQ(w.get("hint_url").toString(), kPrivacy);
    press_key(w, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field->property("selectedText").toString(), kPrivacy);
    // Emptied first, so that the address found afterwards can come from this copy and not from
    // earlier content.
    QGuiApplication::clipboard()->clear();
    press_key(w, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kPrivacy);
    // Escape in the field closes the popup too.
    press_key(w, Qt::Key_Escape);
    EXPECT_EQ(handle(w), nullptr);
}

// Nothing is closed between the three calls, so each new hint has to replace the one before. The
// count alone would not show which one survived; the field's text does. The agreement hint must
// also empty hint_url, as that property chooses the form.
TEST(HintPopup, OnlyOneAtATime) {
    LoadedWindow w = load_window();
    w.show();
    link_hint(w, kLicence);
    link_hint(w, kPrivacy);
    EXPECT_EQ(open_popups(w), 1);
    EXPECT_EQ(text_of(slot_item(w, "HintLinkRow")), kPrivacy);
    agreement_hint(w);
    EXPECT_EQ(open_popups(w), 1);
    EXPECT_EQ(w.get("hint_url").toString(), QString());
    EXPECT_EQ(slot_item(w, "HintLinkRow"), nullptr);
    EXPECT_EQ(text_of(named(w, QStringLiteral("hint_title"))), QStringLiteral("安装提示"));
    // Closing when none is remembered does nothing.
    press_key(w, Qt::Key_Escape);
    EXPECT_EQ(open_popups(w), 0);
    // Escape has already closed the last popup, so this direct call runs with nothing to close.
    QMetaObject::invokeMethod(w.window.get(), "close_hint_popup");
    EXPECT_EQ(open_popups(w), 0);
}

// Built without accessibility support, the test reports itself as skipped, which keeps it from
// counting as passed.
TEST(HintPopup, AssistiveTechnologySeesTheBoxAndItsParts) {
#if QT_CONFIG(accessibility)
    LoadedWindow w = load_window();
    w.show();
    link_hint(w, kPrivacy);
    // The box carries the title's text as its own name, so the group is announced by its subject.
    // The field's name is a label; the address itself is its value, checked further down.
    struct Node { QQuickItem* item; QAccessible::Role role; QString name; };
    const Node nodes[] = {
        {named(w, QStringLiteral("hint_box")), QAccessible::Grouping, QStringLiteral("无法打开默认浏览器")},
        {named(w, QStringLiteral("hint_title")), QAccessible::StaticText, QStringLiteral("无法打开默认浏览器")},
        {named(w, QStringLiteral("hint_message")), QAccessible::StaticText, QStringLiteral("请复制下方地址，在浏览器中打开。")},
        {slot_item(w, "HintLinkRow"), QAccessible::EditableText, QStringLiteral("协议地址")},
        {named(w, QStringLiteral("hint_confirm_button")), QAccessible::Button, QStringLiteral("确定")},
    };
    for (const Node& n : nodes) {
        QAccessibleInterface* node = accessible(n.item);
        ASSERT_NE(node, nullptr) << n.name.toStdString();
        EXPECT_EQ(node->role(), n.role) << n.name.toStdString();
        EXPECT_EQ(node->text(QAccessible::Name), n.name);
    }
    // Everything sits inside the box; the popup's own root, a container, is not in the tree.
    QQuickItem* box = named(w, QStringLiteral("hint_box"));
    EXPECT_TRUE(in_accessible_tree(w, box));
    EXPECT_FALSE(in_accessible_tree(w, box->parentItem()));
    // The box is left out because the check is about its children: the parent of each remaining
    // node must be the box.
    for (const Node& n : nodes) {
        if (n.item == box) continue;
        QAccessibleInterface* parent = accessible(n.item)->parent();
        ASSERT_NE(parent, nullptr) << n.name.toStdString();
        EXPECT_EQ(parent->object(), box) << n.name.toStdString();
    }
    // Read-only and disabled are separate states. The field must be the first and not the second,
    // or its text would be presented as unavailable for selecting and copying.
    QAccessibleInterface* field = accessible(slot_item(w, "HintLinkRow"));
    EXPECT_TRUE(field->state().readOnly);
    EXPECT_FALSE(field->state().disabled);
    EXPECT_EQ(field->text(QAccessible::Value), kPrivacy);
    // The press comes through the accessibility interface, without mouse or key events, and must
    // close the popup just like a click.
    accessible(named(w, QStringLiteral("hint_confirm_button")))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(handle(w), nullptr);
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

TEST(HintPopup, ScreenshotsOfBothForms) {
    LoadedWindow w = load_window();
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    w.show();
    agreement_hint(w);
    QImage shot = screenshot(w, QStringLiteral("hint_popup_agreement.png"));
    // Border on the box's edges, white inside, the button orange at the bottom right.
    EXPECT_TRUE(pixel_is(shot, 140, 225, 0xD8D4CF, 8));
    // The last pixel column is 140 + 320 - 1 = 459 and the last row 152 + 146 - 1 = 297. The
    // border is one pixel wide, so a box shifted by one would miss these points.
    EXPECT_TRUE(pixel_is(shot, 459, 225, 0xD8D4CF, 8));
    EXPECT_TRUE(pixel_is(shot, 300, 152, 0xD8D4CF, 8));
    EXPECT_TRUE(pixel_is(shot, 300, 297, 0xD8D4CF, 8));
    EXPECT_TRUE(pixel_is(shot, 300, 230, 0xFFFFFF));
    // Window position is the box's origin plus the button's origin plus an inset of 4, which keeps
    // clear of the corners. The third point, 34 below the button's top, is just past its height of
    // 32 and must be white again.
    EXPECT_TRUE(pixel_is(shot, 140 + 216 + 4, 152 + 94 + 4, 0xFFA500));
    EXPECT_TRUE(pixel_is(shot, 140 + 216 + 80, 152 + 94 + 28, 0xFFA500));
    EXPECT_TRUE(pixel_is(shot, 140 + 216 + 42, 152 + 94 + 34, 0xFFFFFF));
    // Dark title and message text.
    EXPECT_GT(count_dark(shot, QRect(160, 172, 120, 22), 100), 30);
    EXPECT_GT(count_dark(shot, QRect(160, 198, 240, 22), 140), 30);
    // Nothing is dimmed around it.
    EXPECT_TRUE(pixel_is(shot, 10, 300, 0xFFFFFF));
    EXPECT_TRUE(pixel_is(shot, 10, 10, 0xFF911C, 4));

    // The agreement hint is still open here, so this screenshot also depends on the replacement.
    link_hint(w, kPrivacy);
    shot = screenshot(w, QStringLiteral("hint_popup_link.png"));
    EXPECT_TRUE(pixel_is(shot, 70, 225, 0xD8D4CF, 8));
    EXPECT_TRUE(pixel_is(shot, 529, 225, 0xD8D4CF, 8));
    EXPECT_TRUE(pixel_is(shot, 70 + 356 + 4, 133 + 132 + 4, 0xFFA500));
    // The address, from its beginning, inside the field.
    const QRect field = scene_rect(slot_item(w, "HintLinkRow")).toRect();
    // The top is compared with itself because it depends on the text height above the field. What
    // is checked is the left edge, 70 + 20 = 90, and the size.
    EXPECT_EQ(field, QRect(90, field.top(), 420, 30));
    EXPECT_GT(count_dark(shot, QRect(field.left() + 6, field.top() + 6, 60, 18), 128), 20);
}

}  // namespace
