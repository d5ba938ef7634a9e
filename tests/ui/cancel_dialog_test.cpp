// The cancel dialog: when it opens, its two forms following can_cancel, the words with the
// task's verb, Escape and its buttons, the input it holds back, and the focus it moves.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

// These helpers look the item up again at every call. The confirm button leaves the window in the
// uncancellable form and comes back with the other one, so a pointer kept across a change of
// can_cancel could go stale. Where a test expects the button to be gone, confirm_button returns
// null.
QQuickItem* layer(const LoadedWindow& w) { return named(w, QStringLiteral("CancelDialog")); }
QQuickItem* box(const LoadedWindow& w) { return named(w, QStringLiteral("cancel_box")); }
QQuickItem* message(const LoadedWindow& w) { return named(w, QStringLiteral("cancel_message")); }
QQuickItem* dialog_button(const LoadedWindow& w) { return named(w, QStringLiteral("cancel_dialog_button")); }
QQuickItem* confirm_button(const LoadedWindow& w) { return slot_item(w, "ConfirmCancelButton"); }

// Puts the window in the state in which a cancel request is honoured: both busy and can_cancel are
// on. The verb goes to action_label, which the dialog builds its question and button texts from.
// The dialog stays closed until request_cancel or a click on the cancel button.
void run_task(const LoadedWindow& w, const QString& verb) {
    w.set("busy", true);
    w.set("can_cancel", true);
    w.set("action_label", verb);
    w.set("progress_visible", true);
    w.set("progress", 0.3);
    w.set("status_text", QStringLiteral("正在下载 Vorpa 程序包"));
}

// Raises the window's request_cancel signal by name instead of clicking the cancel button, so a
// test can also ask while the step is not cancellable or the dialog is already open. The settle()
// comes before the caller reads the outcome.
void request_cancel(const LoadedWindow& w) {
    QMetaObject::invokeMethod(w.window.get(), "request_cancel");
    settle();
}

// The shell's on_cancel_task, accepting the cancel or finding the task past its point of no
// return.
std::unique_ptr<QObject> cancel_handler(const LoadedWindow& w, bool accept) {
    // The Connections object is created without a target and gets one below. It counts each
    // cancel_task in calls before its guard, so calls shows that the signal arrived, not that the
    // cancel was accepted. can_cancel is cleared on both paths; a refusal returns right after that
    // and leaves the dialog open. The caller must keep the returned object, since destroying it
    // ends the handling.
    std::unique_ptr<QObject> shell = create_qml(*w.engine, QByteArrayLiteral(R"(
        import QtQuick
        Connections {
            ignoreUnknownSignals: true
            property bool accept: true
            property int calls: 0
            function onCancel_task() {
                calls += 1
                if (!target.busy || !target.cancel_dialog_open)
                    return
                target.can_cancel = false
                if (!accept)
                    return
                target.cancel_dialog_open = false
                target.cancelling = true
                target.environment_step = false
                target.status_text = "正在取消"
            }
        }
    )"));
    // The answer is set before the target, so the handler is not connected until it knows whether
    // to accept.
    shell->setProperty("accept", accept);
    shell->setProperty("target", QVariant::fromValue<QObject*>(w.window.get()));
    return shell;
}

// Being busy is not enough: the first request comes with can_cancel still off and must leave the
// dialog closed, the second finds both on.
TEST(CancelDialog, OpensOnlyForACancellableStep) {
    LoadedWindow w = load_window();
    w.show();
    w.set("busy", true);
    request_cancel(w);
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    EXPECT_FALSE(layer(w)->isVisible());
    w.set("can_cancel", true);
    request_cancel(w);
    EXPECT_TRUE(w.get("cancel_dialog_open").toBool());
    EXPECT_TRUE(layer(w)->isVisible());
    // Already open: nothing more.
    QSignalSpy open_changes(w.window.get(), SIGNAL(cancel_dialog_openChanged()));
    request_cancel(w);
    // The spy counts changes, so zero also rules out a quick close and reopen, which the final
    // value of the property would hide.
    EXPECT_EQ(open_changes.count(), 0);
}

TEST(CancelDialog, CancellableFormCarriesTheVerb) {
    LoadedWindow w = load_window();
    w.show();
    run_task(w, QStringLiteral("安装"));
    // This test opens the dialog through the real button, so the way from the button to the
    // request is covered as well.
    click(w, slot_item(w, "CancelButton"));
    ASSERT_TRUE(w.get("cancel_dialog_open").toBool());
    EXPECT_EQ(scene_rect(layer(w)), QRectF(0, 0, 600, 450));
    QQuickItem* shade = named(w, QStringLiteral("cancel_shade"));
    // Alpha 0x45 is 69 of 255, a black veil of about 27 percent.
    EXPECT_EQ(colour_of(shade), 0x45000000u);
    // The box is centred in the 600 by 450 window: (600 - 354) / 2 = 123 and (450 - 128) / 2 =
    // 161.
    EXPECT_EQ(scene_rect(box(w)), QRectF(123, 161, 354, 128));
    EXPECT_EQ(colour_of(box(w)), 0xFFFFFFFFu);
    EXPECT_EQ(box(w)->property("radius").toDouble(), 6);
    EXPECT_EQ(text_of(message(w)), QStringLiteral("确定取消安装吗？"));
    EXPECT_EQ(pixel_size_of(message(w)), 16);
    EXPECT_EQ(message(w)->property("font").value<QFont>().weight(), 600);
    EXPECT_EQ(colour_of(message(w)), 0xFF302820u);
    EXPECT_EQ(rect_in(message(w), box(w)).topLeft(), QPointF(20, 20));
    EXPECT_EQ(text_of(dialog_button(w)), QStringLiteral("继续安装"));
    EXPECT_EQ(dialog_button(w)->property("variant").toInt(), 0);
    // The buttons are right-aligned inside the box's margin of 20. This one ends at 62 + 138 =
    // 200, a gap of 10 follows, and the confirm button runs from 210 to 334, which is 354 - 20.
    // Their bottom edge, 74 + 34 = 108, leaves the same 20 below.
    EXPECT_EQ(rect_in(dialog_button(w), box(w)), QRectF(20 + 42, 74, 138, 34));
    ASSERT_NE(confirm_button(w), nullptr);
    EXPECT_EQ(text_of(confirm_button(w)), QStringLiteral("取消安装"));
    EXPECT_EQ(confirm_button(w)->property("variant").toInt(), 1);
    EXPECT_EQ(rect_in(confirm_button(w), box(w)), QRectF(20 + 190, 74, 124, 34));
    // The focus starts on the button that continues the task, so a Return pressed right after
    // opening does not cancel anything.
    EXPECT_TRUE(has_focus(dialog_button(w)));

    // The dialog stays open while the verb changes, so the three texts must follow action_label
    // live. With an empty verb the sentence and the labels close up around the missing word.
    w.set("action_label", QStringLiteral("卸载"));
    EXPECT_EQ(text_of(message(w)), QStringLiteral("确定取消卸载吗？"));
    EXPECT_EQ(text_of(dialog_button(w)), QStringLiteral("继续卸载"));
    EXPECT_EQ(text_of(confirm_button(w)), QStringLiteral("取消卸载"));
    w.set("action_label", QString());
    EXPECT_EQ(text_of(message(w)), QStringLiteral("确定取消吗？"));
    EXPECT_EQ(text_of(dialog_button(w)), QStringLiteral("继续"));
    EXPECT_EQ(text_of(confirm_button(w)), QStringLiteral("取消"));
}

TEST(CancelDialog, EscapeAndTheDialogButtonCloseItWithoutCancelling) {
    LoadedWindow w = load_window();
    w.show();
    run_task(w, QStringLiteral("安装"));
    // One spy covers all three ways of closing below, so a cancel_task raised by any one of them
    // fails the count at the end.
    QSignalSpy cancel(w.window.get(), SIGNAL(cancel_task()));
    request_cancel(w);
    press_key(w, Qt::Key_Escape);
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    EXPECT_FALSE(layer(w)->isVisible());
    request_cancel(w);
    click(w, dialog_button(w));
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    request_cancel(w);
    // Return reaches the dialog button only because each opening gives it the focus again; the
    // click before this had closed the dialog.
    press_key(w, Qt::Key_Return);
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    EXPECT_EQ(cancel.count(), 0);
    // Other keys pass through and change nothing.
    request_cancel(w);
    press_key(w, Qt::Key_A);
    EXPECT_TRUE(w.get("cancel_dialog_open").toBool());
}

TEST(CancelDialog, HoldsBackEveryPointerInputOutsideTheBox) {
    LoadedWindow w = load_window();
    w.show();
    run_task(w, QStringLiteral("安装"));
    request_cancel(w);
    // The spies are attached after the dialog has opened, so the request that opened it is not
    // counted.
    QSignalSpy drag(w.window.get(), SIGNAL(drag_window()));
    QSignalSpy minimise(w.window.get(), SIGNAL(minimize_window()));
    QSignalSpy request(w.window.get(), SIGNAL(request_cancel()));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, centre(named(w, QStringLiteral("minimize_button"))));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, centre(slot_item(w, "CancelButton")));
    // The point lies 7 pixels in from the box's left edge and below the buttons, which end at 161
    // + 108 = 269. It hits the bare box, which must neither close the dialog nor let the click
    // through.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(130, 280));  // inside the box
    settle();
    EXPECT_EQ(drag.count(), 0);
    EXPECT_EQ(minimise.count(), 0);
    EXPECT_EQ(request.count(), 0);
    EXPECT_TRUE(w.get("cancel_dialog_open").toBool());
    EXPECT_FALSE(slot_item(w, "CancelButton")->isEnabled());
}

TEST(CancelDialog, StepBecomingUncancellableTurnsItIntoAnAcknowledgement) {
    LoadedWindow w = load_window();
    w.show();
    run_task(w, QStringLiteral("安装"));
    request_cancel(w);
    // The step changes under an open dialog. It must stay open and switch form, since the user has
    // yet to acknowledge it.
    w.set("can_cancel", false);
    settle();
    EXPECT_TRUE(w.get("cancel_dialog_open").toBool());
    EXPECT_EQ(text_of(message(w)), QStringLiteral("当前步骤暂不可取消"));
    EXPECT_EQ(text_of(dialog_button(w)), QStringLiteral("知道了"));
    EXPECT_EQ(confirm_button(w), nullptr);
    // With one button left it takes the right-hand place: 20 + 176 + 138 = 334, the edge where the
    // confirm button ended.
    EXPECT_EQ(rect_in(dialog_button(w), box(w)), QRectF(20 + 176, 74, 138, 34));
    EXPECT_TRUE(has_focus(dialog_button(w)));
    QImage shot = screenshot(w, QStringLiteral("cancel_dialog_uncancellable.png"));
    EXPECT_TRUE(pixel_is(shot, 123 + 20 + 176 + 5, 161 + 74 + 5, 0xFFA500));
    // The point (293, 240) lies inside the dialog button's place in the cancellable form, which
    // spans 185 to 323. White there shows that the button has really moved and left nothing
    // behind.
    EXPECT_TRUE(pixel_is(shot, 123 + 20 + 150, 161 + 74 + 5, 0xFFFFFF));
    // And back: both buttons and the question again.
    w.set("can_cancel", true);
    EXPECT_EQ(text_of(message(w)), QStringLiteral("确定取消安装吗？"));
    EXPECT_NE(confirm_button(w), nullptr);
    w.set("can_cancel", false);
    click(w, dialog_button(w));
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    // The focus goes to the window's holder, the cancel button being disabled.
    EXPECT_TRUE(named(w, QStringLiteral("focus_holder"))->hasActiveFocus());
}

TEST(CancelDialog, AcceptedCancelClosesIt) {
    LoadedWindow w = load_window();
    w.show();
    run_task(w, QStringLiteral("安装"));
    // The handler has to live until the end of the test; without it the click would raise
    // cancel_task and nothing would close the dialog.
    std::unique_ptr<QObject> shell = cancel_handler(w, true);
    request_cancel(w);
    // The button raises cancel_task and leaves the closing to the handler, which clears
    // cancel_dialog_open. The refused case below shows that the dialog does not close by itself.
    click(w, confirm_button(w));
    EXPECT_EQ(shell->property("calls").toInt(), 1);
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    EXPECT_TRUE(w.get("cancelling").toBool());
    EXPECT_EQ(w.get("status_text").toString(), QStringLiteral("正在取消"));
    EXPECT_EQ(confirm_button(w), nullptr);
    EXPECT_EQ(text_of(slot_item(w, "CancelButton")), QStringLiteral("正在取消"));
}

TEST(CancelDialog, RefusedCancelKeepsItOpenAsAnAcknowledgement) {
    LoadedWindow w = load_window();
    w.show();
    run_task(w, QStringLiteral("安装"));
    std::unique_ptr<QObject> shell = cancel_handler(w, false);
    request_cancel(w);
    // By the keyboard this time: Tab to the confirm button, Space.
    QMetaObject::invokeMethod(confirm_button(w), "take_focus");
    press_key(w, Qt::Key_Space);
    EXPECT_EQ(shell->property("calls").toInt(), 1);
    EXPECT_TRUE(w.get("cancel_dialog_open").toBool());
    EXPECT_EQ(text_of(message(w)), QStringLiteral("当前步骤暂不可取消"));
    EXPECT_EQ(confirm_button(w), nullptr);
    // The confirm button held the focus and vanished when the handler cleared can_cancel, so the
    // focus must have moved to the button that remains.
    EXPECT_TRUE(has_focus(dialog_button(w)));
    press_key(w, Qt::Key_Escape);
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    EXPECT_FALSE(w.get("cancelling").toBool());
}

TEST(CancelDialog, OpeningAfterTabShowsTheFocusBorderAtOnce) {
    LoadedWindow w = load_window();
    w.show();
    run_task(w, QStringLiteral("安装"));
    // Sets the keyboard-focus flag before the dialog opens, so the border must be there on the
    // first focus the dialog gives, with no further key press.
    w.focus_state()->setProperty("focus_visible", true);
    request_cancel(w);
    EXPECT_TRUE(dialog_button(w)->property("focus_border_visible").toBool());
    QImage shot = screenshot(w, QStringLiteral("cancel_dialog_focus.png"));
    const QRect button = scene_rect(dialog_button(w)).toRect();
    EXPECT_TRUE(pixel_is(shot, button.left() + 10, button.top(), 0x824000, 16));
}

TEST(CancelDialog, AssistiveTechnologyReadsTheQuestion) {
#if QT_CONFIG(accessibility)
    LoadedWindow w = load_window();
    w.show();
    run_task(w, QStringLiteral("安装"));
    request_cancel(w);
    struct Node { QQuickItem* item; QAccessible::Role role; QString name; };
    for (const Node& n : {Node{box(w), QAccessible::Grouping, QStringLiteral("确定取消安装吗？")},
                          Node{message(w), QAccessible::StaticText, QStringLiteral("确定取消安装吗？")},
                          Node{dialog_button(w), QAccessible::Button, QStringLiteral("继续安装")},
                          Node{confirm_button(w), QAccessible::Button, QStringLiteral("取消安装")}}) {
        QAccessibleInterface* node = accessible(n.item);
        // A fatal check, because the node is dereferenced on the next lines; the name tells which
        // entry of the table failed.
        ASSERT_NE(node, nullptr) << n.name.toStdString();
        EXPECT_EQ(node->role(), n.role);
        EXPECT_EQ(node->text(QAccessible::Name), n.name);
    }
    // These items only shade, block input or catch keys, so a screen reader must find no node for
    // them.
    for (const char* hidden : {"cancel_shade", "cancel_input_blocker", "cancel_key_scope"})
        EXPECT_EQ(accessible(named(w, QString::fromUtf8(hidden))), nullptr) << hidden;
    QSignalSpy cancel(w.window.get(), SIGNAL(cancel_task()));
    // Presses the button through its accessibility interface, without mouse or keys. No handler is
    // attached here, so the signal count is the whole result.
    accessible(confirm_button(w))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(cancel.count(), 1);
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

TEST(CancelDialog, Screenshot) {
    LoadedWindow w = load_window();
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    w.show();
    run_task(w, QStringLiteral("安装"));
    // Taken before the dialog opens, as the reference for the shade: each expected pixel is this
    // one blended with black at 69 of 255. A white pixel, for instance, becomes 255 - 69 = 186 in
    // every channel.
    QImage plain = screenshot(w, QStringLiteral("cancel_dialog_closed.png"));
    request_cancel(w);
    QImage shot = screenshot(w, QStringLiteral("cancel_dialog.png"));
    // The shade darkens everything outside the box by black at alpha 0x45.
    for (const QPoint& p : {QPoint(10, 10), QPoint(300, 100), QPoint(10, 300), QPoint(300, 305), QPoint(590, 440)})
        EXPECT_TRUE(pixel_is(shot, p.x(), p.y(), blend(0x000000, 0x45, plain.pixel(p)), 2));
    // The white box with its question and its two buttons.
    EXPECT_TRUE(pixel_is(shot, 130, 170, 0xFFFFFF));
    EXPECT_TRUE(pixel_is(shot, 470, 282, 0xFFFFFF));
    // Two pixels left of the box's edge at 123, to show that the shade reaches right up to it.
    EXPECT_TRUE(pixel_is(shot, 121, 225, blend(0x000000, 0x45, plain.pixel(121, 225)), 2));
    EXPECT_GT(count_dark(shot, QRect(143, 181, 120, 22), 100), 40);
    // Five pixels inside the top left corner of each button, the places worked out in the layout
    // test: (190, 240) and (338, 240).
    EXPECT_TRUE(pixel_is(shot, 123 + 20 + 42 + 5, 161 + 74 + 5, 0xFFA500));
    EXPECT_TRUE(pixel_is(shot, 123 + 20 + 190 + 5, 161 + 74 + 5, 0xF5F2EF));
}

}  // namespace
