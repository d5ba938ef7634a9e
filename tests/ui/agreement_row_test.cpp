// The agreement row: the check box bound both ways to agreement_accepted, the two document
// links, the row's place on the home and directory pages, and the install it holds back.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

// Drives the agreement row in a real window and reads the outcome back from the window's
// properties and signals, from item geometry and from screenshots. Each test loads and shows a
// window of its own, so no state passes between tests. The lookup helpers search by name at every
// call and keep no pointer, because the row is destroyed and built anew as window properties
// change; a null row means it is not on the page. A signal spy counts from its creation, so it has
// to exist before the click or key whose signal it checks.
QQuickItem* row(const LoadedWindow& w) { return named(w, QStringLiteral("agreement_row")); }
QQuickItem* check(const LoadedWindow& w) { return named(w, QStringLiteral("agreement_check")); }
QQuickItem* licence(const LoadedWindow& w) { return named(w, QStringLiteral("licence_link")); }
QQuickItem* privacy(const LoadedWindow& w) { return named(w, QStringLiteral("privacy_link")); }
QQuickItem* separator(const LoadedWindow& w) { return named(w, QStringLiteral("agreement_separator")); }

TEST(AgreementRow, CellsSitSideBySideTwoPixelsApart) {
    LoadedWindow w = load_window();
    w.show();
    QQuickItem* page_area = named(w, QStringLiteral("page_area"));
    ASSERT_NE(row(w), nullptr);
    const double check_width = check(w)->property("implicitWidth").toDouble();
    const double separator_width = separator(w)->property("implicitWidth").toDouble();
    EXPECT_GT(check_width, 60);
    EXPECT_GT(separator_width, 5);
    // Four cells leave three gaps of 2 pixels. The two links are fixed at 56 each, while the check
    // box and the separator depend on the font, so their implicit widths are read rather than
    // written down.
    const double natural = check_width + 56 + separator_width + 56 + 3 * 2;

    struct Case { bool custom_install; double y, h; };
    // The first case comes back as the third, so switching to the directory page and back must
    // restore the home geometry exactly.
    for (const Case& c : {Case{false, 128, 27}, Case{true, 117, 34}, Case{false, 128, 27}}) {
        SCOPED_TRACE(c.custom_install);
        // Switching moves and resizes the row at once (the directory page shows it in install mode).
        w.set("custom_install", c.custom_install);
        // Looked up again after the switch, and fatal if missing, since the geometry checks below
        // would otherwise work on a null item.
        ASSERT_NE(row(w), nullptr);
        EXPECT_EQ(rect_in(row(w), page_area), QRectF(20, c.y, natural, c.h));
        // The check box is never lower than its 28 pixel indicator: in the 27 pixel row it stands
        // 28 high and reaches one pixel below the row, in the 34 pixel row it fills the height.
        EXPECT_EQ(rect_in(check(w), row(w)), QRectF(0, 0, check_width, std::max(c.h, 28.0)));
        // Each cell starts 2 pixels after the end of the one before. With a check box 100 wide and
        // a separator 13 wide, the cells start at 0, 102, 160 and 175, and the last ends at 231,
        // which equals the natural width of 100 + 56 + 13 + 56 + 6.
        const double x2 = check_width + 2, x3 = x2 + 58, x4 = x3 + separator_width + 2;
        EXPECT_EQ(rect_in(licence(w), row(w)), QRectF(x2, 0, 56, c.h));
        EXPECT_EQ(rect_in(separator(w), row(w)), QRectF(x3, 0, separator_width, c.h));
        EXPECT_EQ(rect_in(privacy(w), row(w)), QRectF(x4, 0, 56, c.h));
    }
    EXPECT_EQ(text_of(check(w)), QStringLiteral("同意柏舟AI的"));
    EXPECT_EQ(text_of(licence(w)), QStringLiteral("用户许可"));
    EXPECT_EQ(text_of(privacy(w)), QStringLiteral("隐私政策"));
    EXPECT_EQ(text_of(separator(w)), QStringLiteral("\u3001"));
    EXPECT_EQ(licence(w)->property("variant").toInt(), 3);
    EXPECT_EQ(privacy(w)->property("variant").toInt(), 3);
    // The separator is drawn in the colour of the check box's own text.
    EXPECT_EQ(pixel_size_of(separator(w)), 13);
    // The value is in ARGB order: black with alpha 0xE6, about 90 percent opaque.
    EXPECT_EQ(colour_of(separator(w)), 0xE6000000u);
    EXPECT_EQ(separator(w)->property("verticalAlignment").toInt(), Qt::AlignVCenter);
}

TEST(AgreementRow, CheckBoxAndPropertyFollowEachOther) {
    LoadedWindow w = load_window();
    w.show();
    QSignalSpy agreement(w.window.get(), SIGNAL(open_agreement(int)));
    // A click on the box's own text toggles it.
    const QRectF box = scene_rect(check(w));
    // Ten pixels in from the right edge lies on the label, well away from the indicator at the
    // left, so this proves that the label belongs to the clickable area.
    const QPoint on_text(int(box.right()) - 10, int(box.center().y()));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, on_text);
    EXPECT_TRUE(w.get("agreement_accepted").toBool());
    EXPECT_TRUE(check(w)->property("checked").toBool());
    // The second click takes the box back to unchecked, which is the starting state the next
    // checks rely on.
    click(w, check(w));
    EXPECT_FALSE(w.get("agreement_accepted").toBool());
    // The separator takes no input; the links do not toggle the box.
    click(w, separator(w));
    EXPECT_FALSE(w.get("agreement_accepted").toBool());
    click(w, licence(w));
    click(w, privacy(w));
    EXPECT_FALSE(w.get("agreement_accepted").toBool());
    // Exactly two signals: one per link, and none from the two check box clicks or the separator
    // click before them.
    ASSERT_EQ(agreement.count(), 2);
    // The signal's argument tells the documents apart: 0 is the licence, 1 is the privacy policy.
    EXPECT_EQ(agreement.at(0).at(0).toInt(), 0);
    EXPECT_EQ(agreement.at(1).at(0).toInt(), 1);
    // With the box checked the links raise the same.
    w.set("agreement_accepted", true);
    EXPECT_TRUE(check(w)->property("checked").toBool());
    click(w, privacy(w));
    ASSERT_EQ(agreement.count(), 3);
    EXPECT_EQ(agreement.at(2).at(0).toInt(), 1);
    EXPECT_TRUE(w.get("agreement_accepted").toBool());
    // Besides testing the property-to-box direction once more, this leaves the box unchecked, so
    // that the Space press below has to end in true.
    w.set("agreement_accepted", false);
    EXPECT_FALSE(check(w)->property("checked").toBool());

    // The key of the focused box toggles it too.
    check(w)->forceActiveFocus(Qt::TabFocusReason);
    press_key(w, Qt::Key_Space);
    EXPECT_TRUE(w.get("agreement_accepted").toBool());
}

TEST(AgreementRow, AcceptanceOutlivesTheRow) {
    LoadedWindow w = load_window();
    w.show();
    w.set("agreement_accepted", true);
    // Each of the three states that remove the row is entered with the others off, so each is
    // shown to remove it by itself.
    w.set("busy", true);
    EXPECT_EQ(row(w), nullptr);
    // The value lives on the window and not in the check box, so it is still there while no box
    // exists.
    EXPECT_TRUE(w.get("agreement_accepted").toBool());
    w.set("busy", false);
    w.set("failed", true);
    EXPECT_EQ(row(w), nullptr);
    w.set("failed", false);
    // Built anew, checked from the property.
    ASSERT_NE(row(w), nullptr);
    EXPECT_TRUE(check(w)->property("checked").toBool());
    w.set("maintenance", true);
    EXPECT_EQ(row(w), nullptr);
    EXPECT_TRUE(w.get("agreement_accepted").toBool());
}

TEST(AgreementRow, TabGoesFromTheBoxToTheLicenceThenThePrivacyLink) {
    LoadedWindow w = load_window();
    w.show();
    check(w)->forceActiveFocus(Qt::TabFocusReason);
    ASSERT_TRUE(check(w)->hasActiveFocus());
    press_key(w, Qt::Key_Tab);
    EXPECT_TRUE(has_focus(licence(w)));
    press_key(w, Qt::Key_Tab);
    EXPECT_TRUE(has_focus(privacy(w)));
    // Return on a focused link activates it.
    QSignalSpy agreement(w.window.get(), SIGNAL(open_agreement(int)));
    // Focus is on the privacy link after the two Tab presses, hence the argument 1 below.
    press_key(w, Qt::Key_Return);
    ASSERT_EQ(agreement.count(), 1);
    EXPECT_EQ(agreement.at(0).at(0).toInt(), 1);
}

TEST(AgreementRow, AssistiveTechnologyReadsTheWholeAgreement) {
#if QT_CONFIG(accessibility)
    LoadedWindow w = load_window();
    w.show();
    QAccessibleInterface* box = accessible(check(w));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    // The accessible name is longer than the visible label: it carries on with the names of both
    // links, so the box makes sense when read alone.
    EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("同意柏舟AI的用户许可和隐私政策"));
    EXPECT_TRUE(box->state().checkable);
    EXPECT_FALSE(box->state().checked);
    EXPECT_FALSE(box->state().disabled);
    // Its default action toggles it.
    ASSERT_NE(box->actionInterface(), nullptr);
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // Lets pending events run before the result is read.
    settle();
    EXPECT_TRUE(w.get("agreement_accepted").toBool());
    EXPECT_TRUE(accessible(check(w))->state().checked);

    struct Node { QQuickItem* item; QAccessible::Role role; QString name; };
    // The separator is exposed as plain text between two buttons; the links have the button role
    // although they look like links.
    for (const Node& n : {Node{licence(w), QAccessible::Button, QStringLiteral("用户许可")},
                          Node{separator(w), QAccessible::StaticText, QStringLiteral("\u3001")},
                          Node{privacy(w), QAccessible::Button, QStringLiteral("隐私政策")}}) {
        QAccessibleInterface* node = accessible(n.item);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), n.role);
        EXPECT_EQ(node->text(QAccessible::Name), n.name);
    }
    QSignalSpy agreement(w.window.get(), SIGNAL(open_agreement(int)));
    // The press action must take the same path as a mouse click and raise the signal once with the
    // licence's argument.
    accessible(licence(w))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(agreement.count(), 1);
    EXPECT_EQ(agreement.at(0).at(0).toInt(), 0);
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

TEST(AgreementRow, InstallIsHeldBackUntilTheAgreementIsAccepted) {
    LoadedWindow w = load_window();
    w.show();
    // Held in a local until the end of the test, so it exists during every click below. Being
    // declared after the window, it is destroyed before it.
    std::unique_ptr<QObject> shell = shell_stand_in(w);
    // The target stays the same for the refused and the accepted attempts, so the check box is
    // what decides between them.
    w.set("target_dir", QStringLiteral("C:\\Vorpa"));
    QSignalSpy hint(w.window.get(), SIGNAL(show_agreement_hint()));

    click(w, slot_item(w, "PrimaryActionButton"));
    EXPECT_EQ(hint.count(), 1);
    // A refused install must leave the window as it was: not busy and still on the home page.
    EXPECT_FALSE(w.get("busy").toBool());
    EXPECT_NE(slot_item(w, "HomePage"), nullptr);
    // The handle refers to the popup while it is up and reads null once it has been closed, by the
    // confirm button or by Escape.
    QObject* popup = w.get("hint_popup_handle").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->property("visible").toBool());
    EXPECT_EQ(text_of(named(w, QStringLiteral("hint_title"))), QStringLiteral("安装提示"));
    EXPECT_EQ(text_of(named(w, QStringLiteral("hint_message"))), QStringLiteral("请先勾选同意用户许可和隐私政策。"));
    screenshot(w, QStringLiteral("agreement_row_refused.png"));
    click(w, named(w, QStringLiteral("hint_confirm_button")));
    EXPECT_EQ(w.get("hint_popup_handle").value<QObject*>(), nullptr);

    // The same on the directory page.
    w.set("custom_install", true);
    click(w, named(w, QStringLiteral("directory_confirm_button")));
    // The spy is never cleared, so its count is a running total: 1 after the home page, 2 here,
    // and still 2 after the accepted install.
    EXPECT_EQ(hint.count(), 2);
    EXPECT_FALSE(w.get("busy").toBool());
    press_key(w, Qt::Key_Escape);
    EXPECT_EQ(w.get("hint_popup_handle").value<QObject*>(), nullptr);

    // Accepted: the install starts and the row goes.
    click(w, check(w));
    ASSERT_TRUE(w.get("agreement_accepted").toBool());
    click(w, named(w, QStringLiteral("directory_confirm_button")));
    EXPECT_EQ(hint.count(), 2);
    EXPECT_TRUE(w.get("busy").toBool());
    EXPECT_EQ(row(w), nullptr);
    EXPECT_NE(slot_item(w, "ProgressPage"), nullptr);
}

TEST(AgreementRow, ScreenshotUncheckedAndChecked) {
    LoadedWindow w = load_window();
    w.show();
    // The indicator: a 28 x 28 box 6 pixels into the check box, on the row's line.
    const QRectF indicator = scene_rect(check(w)->property("indicator").value<QQuickItem*>());
    ASSERT_EQ(indicator.size(), QSizeF(28, 28));
    // Cutting 6 pixels from each side of the 28 x 28 indicator leaves its 16 x 16 middle, clear of
    // the frame, so dark pixels there can come only from the check mark.
    const QRect inside = indicator.toRect().adjusted(6, 6, -6, -6);
    QImage shot = screenshot(w, QStringLiteral("agreement_row_unchecked.png"));
    EXPECT_EQ(count_dark(shot, inside, 160), 0);
    // The box's text and the separator are dark, the links blue.
    EXPECT_GT(count_dark(shot, scene_rect(separator(w)).toRect(), 160), 3);
    EXPECT_GT(count_near(shot, scene_rect(licence(w)).toRect(), 0x0062C4, 60), 20);
    EXPECT_GT(count_near(shot, scene_rect(privacy(w)).toRect(), 0x0062C4, 60), 20);
    const QRectF box = scene_rect(check(w));
    // The strip starts 4 pixels right of the indicator and is 80 wide, so the indicator's frame
    // cannot be counted as text.
    EXPECT_GT(count_dark(shot, QRect(int(indicator.right()) + 4, int(box.top()), 80, int(box.height())), 128), 20);

    w.set("agreement_accepted", true);
    shot = screenshot(w, QStringLiteral("agreement_row_checked.png"));
    // The same rectangle is sampled again, so the change from 0 to more than 10 dark pixels is due
    // to the checked state.
    EXPECT_GT(count_dark(shot, inside, 160), 10);
}

}  // namespace
