// The result of a task on the progress page: the result message and the task buttons for a
// failure, a cancel, a reboot notice and a finished uninstall; the back button's writes; the
// cancel button's focus after the cancel dialog.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

// Sets up finished tasks through the window's properties and checks what the page offers then: a
// message, a row of buttons, or both. The tests press these buttons and watch whether the window
// changes its own properties or only raises a signal for the shell. The lookups are repeated on
// each call because leaving a result takes the page away and a later result brings it back.
QQuickItem* page(const LoadedWindow& w) { return slot_item(w, "ProgressPage"); }
QQuickItem* title(const LoadedWindow& w) { return named(w, QStringLiteral("progress_title")); }
QQuickItem* result_text(const LoadedWindow& w) { return named(w, QStringLiteral("result_text")); }

// Covers the failure result from layout to behaviour in one window. The later steps depend on the
// earlier ones leaving the failure in place, which is itself checked after the log and retry
// clicks.
TEST(ResultArea, FailureShowsTheMessageCentredAndItsButtons) {
    LoadedWindow w = load_window();
    w.show();
    w.set("failed", true);
    w.set("status_text", QStringLiteral("下载服务返回 HTTP 503"));
    EXPECT_EQ(text_of(title(w)), QStringLiteral("操作未完成"));
    EXPECT_EQ(colour_of(title(w)), 0xFF9C2C1Bu);
    QQuickItem* area = slot_item(w, "ResultScrollArea");
    ASSERT_NE(area, nullptr);
    // The scroll area with the message takes the place of this part; a result without a message
    // keeps the part and has no area.
    EXPECT_EQ(slot_item(w, "ProgressPagePart"), nullptr);
    const QRectF title_rect = rect_in(title(w), page(w));
    EXPECT_EQ(title_rect.topLeft(), QPointF(20, 20));
    const QRectF area_rect = rect_in(area, page(w));
    // The area fills the space between the title and the buttons at 117, with a gap of 8 at each
    // end. If the title ends at 38, the area starts at 46, is 63 high and ends at 109.
    EXPECT_EQ(area_rect, QRectF(20, title_rect.bottom() + 8, 558, 117 - 8 - title_rect.bottom() - 8));
    EXPECT_GE(area_rect.height(), 50);
    QQuickItem* text = result_text(w);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text_of(text), QStringLiteral("下载服务返回 HTTP 503"));
    EXPECT_EQ(pixel_size_of(text), 13);
    EXPECT_EQ(colour_of(text), 0xFF63392Du);
    // Wrap mode 1 breaks lines between words only.
    EXPECT_EQ(text->property("wrapMode").toInt(), 1);
    const QRectF text_rect = rect_in(text, area);
    EXPECT_EQ(text_rect.x(), 0);
    EXPECT_EQ(text_rect.width(), 558);
    // A message shorter than the area is centred in it; half of the free height lies above it.
    EXPECT_DOUBLE_EQ(text_rect.y(), (area_rect.height() - text_rect.height()) / 2);

    struct Button { const char* slot; QRectF rect; const char* text; int variant; };
    // Back and retry are placed from the right: retry ends at 466 + 112 = 578, and back ends at
    // 454, which leaves a gap of 12. The log link stands alone at the left margin.
    for (const Button& b : {Button{"ViewLogButton", QRectF(20, 117, 53, 34), "查看日志", 3},
                            Button{"BackButton", QRectF(360, 117, 94, 34), "返回", 2},
                            Button{"RetryButton", QRectF(466, 117, 112, 34), "重试", 0}}) {
        QQuickItem* button = slot_item(w, b.slot);
        ASSERT_NE(button, nullptr) << b.slot;
        EXPECT_EQ(rect_in(button, page(w)), b.rect) << b.slot;
        EXPECT_EQ(text_of(button), QString::fromUtf8(b.text));
        EXPECT_EQ(button->property("variant").toInt(), b.variant);
        EXPECT_TRUE(button->isEnabled());
    }
    for (const char* absent : {"CancelButton", "CancelBlockedNote", "CloseResultButton", "ProgressTrack"})
        EXPECT_EQ(slot_item(w, absent), nullptr) << absent;

    // Keyboard focus moves through the row's buttons in order; the area is never focused.
    QMetaObject::invokeMethod(slot_item(w, "ViewLogButton"), "take_focus");
    press_key(w, Qt::Key_Tab);
    EXPECT_TRUE(has_focus(slot_item(w, "BackButton")));
    press_key(w, Qt::Key_Tab);
    EXPECT_TRUE(has_focus(slot_item(w, "RetryButton")));
    QMetaObject::invokeMethod(slot_item(w, "ViewLogButton"), "take_focus");
    // Going backwards from the first button leaves the row. Which item gets the focus then is left
    // open; only the message and its area are ruled out.
    press_key(w, Qt::Key_Backtab, Qt::ShiftModifier);
    QQuickItem* focused = w.window->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_FALSE(area->isAncestorOf(focused) || focused == area);
    EXPECT_NE(focused, text);

    // The log and retry are the shell's: the window changes nothing by itself.
    QSignalSpy log(w.window.get(), SIGNAL(view_log()));
    QSignalSpy retry(w.window.get(), SIGNAL(retry_task()));
    click(w, slot_item(w, "ViewLogButton"));
    click(w, slot_item(w, "RetryButton"));
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(retry.count(), 1);
    // Neither click may clear the failure. The page stays up until the shell changes the
    // properties.
    EXPECT_TRUE(w.get("failed").toBool());
    EXPECT_NE(page(w), nullptr);

    // Several lines that fit are wrapped at 558 and centred as one block.
    w.set("status_text", QStringLiteral("The package could not be verified: the size of vorpa.exe differs from "
                                        "the manifest; the download was removed and nothing was changed."));
    lay_out(text);
    EXPECT_GE(text->property("lineCount").toInt(), 2);
    const QRectF wrapped = rect_in(text, area);
    // The message must still fit into the area, because centring holds only for text that does.
    EXPECT_LE(wrapped.height(), area_rect.height());
    EXPECT_DOUBLE_EQ(wrapped.y(), (area_rect.height() - wrapped.height()) / 2);
}

// The counterpart to the centred message: once the text is taller than the area, it starts at the
// top and scrolls.
TEST(ResultArea, MessageTallerThanTheAreaScrollsFromTheTop) {
    LoadedWindow w = load_window();
    w.show();
    w.set("failed", true);
    w.set("status_text", QStringLiteral("无法替换程序文件，请关闭正在使用此目录的程序后重试。").repeated(12));
    QQuickItem* area = slot_item(w, "ResultScrollArea");
    QQuickItem* text = result_text(w);
    ASSERT_NE(text, nullptr);
    lay_out(text);
    EXPECT_GT(text->height(), area->height());
    // The centring rule alone would give a negative position here: a text of 200 in an area of 60
    // would start at -70, and its first lines would be out of reach.
    EXPECT_EQ(rect_in(text, area).y(), 0);
    // The scroll range is exactly the text's height, so scrolling ends at the last line with no
    // empty space after it.
    EXPECT_EQ(area->property("contentHeight").toDouble(), text->height());
    QQuickItem* bar = nullptr;
    // The scroll bar has no name to look up and its class is not public, so it is found by class
    // name among the area's children. The orientation tells it from a horizontal bar.
    for (QQuickItem* child : area->childItems())
        if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
            bar = child;
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->property("policy").toInt(), 2);  // always on while there is more to see
    QImage shot = screenshot(w, QStringLiteral("result_area_long_message.png"));
    EXPECT_GT(count_near(shot, scene_rect(bar).toRect(), 0xC8C2BB, 40), 10);
    // Clipped to the area: nothing of the text below it.
    const QRectF area_scene = scene_rect(area);
    // The strip is 6 high and starts 1 below the area, so it stays within the gap of 8 above the
    // buttons and cannot pick up their text.
    EXPECT_EQ(count_dark(shot, QRect(21, int(area_scene.bottom()) + 1, 300, 6), 200), 0);
}

// The back button is handled by the window itself, unlike log and retry. It clears the status
// text, failed and cancelled and leaves other properties alone; which page follows depends on what
// is still set.
TEST(ResultArea, BackClearsTheResultInOrderAndReturnsToThePage) {
    LoadedWindow w = load_window();
    w.show();
    // Records the order of the writes, one letter for each change signal. Such a signal comes only
    // when a value really changes, so all three properties need a value other than their default
    // before the click.
    std::unique_ptr<QObject> order = create_qml(*w.engine, QByteArrayLiteral(R"(
        import QtQuick
        Connections {
            ignoreUnknownSignals: true
            property string writes: ""
            function onStatus_textChanged() { writes += "s" }
            function onFailedChanged() { writes += "f" }
            function onCancelledChanged() { writes += "c" }
        }
    )"));
    w.set("status_text", QStringLiteral("失败"));
    w.set("cancelled", true);
    w.set("failed", true);
    w.set("progress", 0.4);
    // The recorder gets its target only after the state is set up, so the writes above are not
    // recorded.
    order->setProperty("target", QVariant::fromValue<QObject*>(w.window.get()));
    click(w, slot_item(w, "BackButton"));
    // The order is status text, failed, cancelled. Until the last write at least one result flag
    // is still set.
    EXPECT_EQ(order->property("writes").toString(), QStringLiteral("sfc"));
    EXPECT_EQ(w.get("status_text").toString(), QString());
    EXPECT_FALSE(w.get("failed").toBool());
    EXPECT_FALSE(w.get("cancelled").toBool());
    // Progress is not part of what back clears.
    EXPECT_EQ(w.get("progress").toDouble(), 0.4);
    EXPECT_EQ(page(w), nullptr);
    EXPECT_NE(slot_item(w, "HomePage"), nullptr);

    // In custom install the directory page comes back.
    w.set("custom_install", true);
    w.set("cancelled", true);
    EXPECT_NE(page(w), nullptr);
    click(w, slot_item(w, "BackButton"));
    EXPECT_NE(slot_item(w, "DirectoryPage"), nullptr);
    // A reboot notice keeps the result page after back.
    w.set("restart_notice", QStringLiteral("需要重启电脑"));
    w.set("failed", true);
    // Back clears the failure but not the notice, and the notice alone is enough to hold the page.
    // What is left then is the close button.
    click(w, slot_item(w, "BackButton"));
    EXPECT_NE(page(w), nullptr);
    EXPECT_EQ(w.get("restart_notice").toString(), QStringLiteral("需要重启电脑"));
    EXPECT_NE(slot_item(w, "CloseResultButton"), nullptr);
}

// A cancel is not reported as an error: the title keeps the normal text colour, there is no log
// link, and the status text that was set is not shown. Back and retry stand where they do after a
// failure.
TEST(ResultArea, CancelledShowsBackAndRetryWithoutAMessage) {
    LoadedWindow w = load_window();
    w.show();
    w.set("cancelled", true);
    w.set("status_text", QStringLiteral("已取消操作"));
    EXPECT_EQ(text_of(title(w)), QStringLiteral("已取消"));
    EXPECT_EQ(colour_of(title(w)), 0xFF39312Bu);
    EXPECT_EQ(slot_item(w, "ResultScrollArea"), nullptr);
    EXPECT_NE(slot_item(w, "ProgressPagePart"), nullptr);
    EXPECT_EQ(slot_item(w, "ViewLogButton"), nullptr);
    EXPECT_EQ(rect_in(slot_item(w, "BackButton"), page(w)), QRectF(360, 117, 94, 34));
    EXPECT_EQ(rect_in(slot_item(w, "RetryButton"), page(w)), QRectF(466, 117, 112, 34));
    // Keyboard focus goes from back to retry; the note and the area take none.
    slot_item(w, "BackButton")->property("take_focus");
    QMetaObject::invokeMethod(slot_item(w, "BackButton"), "take_focus");
    EXPECT_TRUE(has_focus(slot_item(w, "BackButton")));
    press_key(w, Qt::Key_Tab);
    EXPECT_TRUE(has_focus(slot_item(w, "RetryButton")));
    QImage shot = screenshot(w, QStringLiteral("result_cancelled.png"));
    // The retry button's corner lies at (467, 395) in the picture. The sample a few pixels inside
    // it meets its orange body and misses its text.
    EXPECT_TRUE(pixel_is(shot, 472, 400, 0xFFA500));
    EXPECT_GT(count_dark(shot, QRect(21, 298, 60, 20), 128), 20);
}

// Both results leave nothing to retry or go back to, so close is the only button. One window goes
// from the notice to the uninstall and on to a new task.
TEST(ResultArea, RestartNoticeAndUninstallEndWithClose) {
    LoadedWindow w = load_window();
    w.show();
    QSignalSpy close(w.window.get(), SIGNAL(close_window()));
    w.set("restart_notice", QStringLiteral("需要重启电脑"));
    w.set("status_text", QStringLiteral("WebView2 运行时已安装，需要重启电脑后才能打开 Vorpa。"));
    EXPECT_EQ(text_of(title(w)), QStringLiteral("需要重启电脑"));
    EXPECT_EQ(colour_of(result_text(w)), 0xFF63392Du);
    QQuickItem* close_button = slot_item(w, "CloseResultButton");
    ASSERT_NE(close_button, nullptr);
    // Close takes the place and size that retry has in the other results.
    EXPECT_EQ(rect_in(close_button, page(w)), QRectF(466, 117, 112, 34));
    EXPECT_EQ(text_of(close_button), QStringLiteral("关闭"));
    EXPECT_EQ(close_button->property("variant").toInt(), 0);
    for (const char* absent : {"BackButton", "RetryButton", "ViewLogButton", "CancelButton"})
        EXPECT_EQ(slot_item(w, absent), nullptr) << absent;
    QImage shot = screenshot(w, QStringLiteral("result_restart_notice.png"));
    EXPECT_TRUE(pixel_is(shot, 472, 400, 0xFFA500));
    EXPECT_GT(count_near(shot, scene_rect(result_text(w)).toRect(), 0x63392D, 40), 20);
    click(w, close_button);
    // The click only raises the signal; closing is up to whoever handles it, so the test can go on
    // with the same window.
    EXPECT_EQ(close.count(), 1);

    // The notice has to go first, as it would otherwise keep its place as the title ahead of the
    // uninstall.
    w.set("restart_notice", QString());
    w.set("uninstalled", true);
    w.set("status_text", QStringLiteral("已卸载 Vorpa，录音和设置已保留。"));
    EXPECT_EQ(text_of(title(w)), QStringLiteral("卸载完成"));
    // A finished uninstall is good news and uses the normal text colour, while a failure and a
    // restart notice use 0x63392D.
    EXPECT_EQ(colour_of(result_text(w)), 0xFF39312Bu);
    EXPECT_NE(slot_item(w, "CloseResultButton"), nullptr);
    shot = screenshot(w, QStringLiteral("result_uninstalled.png"));
    EXPECT_GT(count_near(shot, scene_rect(result_text(w)).toRect(), 0x39312B, 40), 20);
    // While running again, none of the result buttons.
    w.set("busy", true);
    EXPECT_EQ(slot_item(w, "CloseResultButton"), nullptr);
}

TEST(ResultArea, AssistiveTechnologyReadsTheMessage) {
#if QT_CONFIG(accessibility)
    LoadedWindow w = load_window();
    w.show();
    w.set("failed", true);
    w.set("status_text", QStringLiteral("磁盘空间不足"));
    QAccessibleInterface* node = accessible(result_text(w));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::StaticText);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("磁盘空间不足"));
    // The message is in the window's tree; the scroll view around it, a container, is not.
    EXPECT_TRUE(in_accessible_tree(w, result_text(w)));
    ASSERT_NE(slot_item(w, "ResultScrollArea"), nullptr);
    EXPECT_FALSE(in_accessible_tree(w, slot_item(w, "ResultScrollArea")));
    for (const char* slot : {"ViewLogButton", "BackButton", "RetryButton"}) {
        QAccessibleInterface* button = accessible(slot_item(w, slot));
        ASSERT_NE(button, nullptr) << slot;
        EXPECT_EQ(button->role(), QAccessible::Button);
        // Each button announces the text it shows, so a changed label carries over to the spoken
        // name.
        EXPECT_EQ(button->text(QAccessible::Name), text_of(slot_item(w, slot)));
    }
    QSignalSpy retry(w.window.get(), SIGNAL(retry_task()));
    // A press through the accessibility interface must have the same effect as a click, exactly
    // one retry signal.
    accessible(slot_item(w, "RetryButton"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(retry.count(), 1);
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

TEST(ResultArea, ScreenshotOfAFailure) {
    LoadedWindow w = load_window();
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    w.show();
    w.set("failed", true);
    w.set("status_text", QStringLiteral("下载服务返回 HTTP 503"));
    QImage shot = screenshot(w, QStringLiteral("result_failed.png"));
    // The red-brown title, the message centred in the free space, the link and the buttons.
    EXPECT_GT(count_near(shot, QRect(21, 298, 100, 20), 0x9C2C1B, 60), 20);
    const QRectF text = scene_rect(result_text(w));
    EXPECT_GT(count_near(shot, text.toRect(), 0x63392D, 50), 20);
    // The rectangle is that of the log link, (20, 117) on the page moved by the page's corner at
    // (1, 278).
    EXPECT_GT(count_near(shot, QRect(21, 395, 53, 34), 0x0062C4, 60), 10);
    EXPECT_TRUE(pixel_is(shot, 472, 400, 0xFFA500));
    EXPECT_TRUE(pixel_is(shot, 365, 400, 0xFFFFFF));  // the back button has no body
    EXPECT_TRUE(pixel_is(shot, 574, 24, 0xFFFFFF, 24));  // the close cross is back
}

// Follows the focus through both ways out of the cancel dialog. Dismissing it returns the focus to
// the button; confirming it leaves a disabled button, which cannot hold the focus, so it goes
// elsewhere.
TEST(ResultArea, CancelButtonTakesTheFocusBackAfterTheDialog) {
    LoadedWindow w = load_window();
    w.show();
    w.set("busy", true);
    w.set("can_cancel", true);
    w.set("action_label", QStringLiteral("安装"));
    QQuickItem* cancel = slot_item(w, "CancelButton");
    QSignalSpy request(w.window.get(), SIGNAL(request_cancel()));
    click(w, cancel);
    EXPECT_EQ(request.count(), 1);
    // No shell is connected yet, so the window opens the dialog by itself; the signal only informs
    // the shell.
    ASSERT_TRUE(w.get("cancel_dialog_open").toBool());
    // While the dialog is open the button is disabled and loses the focus, although can_cancel is
    // still true.
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_FALSE(has_focus(cancel));
    // Dismissed while still cancellable: the focus comes back to the cancel button.
    press_key(w, Qt::Key_Escape);
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_TRUE(has_focus(cancel));

    // Confirmed: the shell makes the step uncancellable and closes the dialog; the focus rests
    // on the window's focus holder.
    std::unique_ptr<QObject> shell = create_qml(*w.engine, QByteArrayLiteral(R"(
        import QtQuick
        Connections {
            ignoreUnknownSignals: true
            function onCancel_task() {
                target.can_cancel = false
                target.cancel_dialog_open = false
                target.cancelling = true
                target.environment_step = false
                target.status_text = "正在取消"
            }
        }
    )"));
    shell->setProperty("target", QVariant::fromValue<QObject*>(w.window.get()));
    click(w, cancel);
    ASSERT_TRUE(w.get("cancel_dialog_open").toBool());
    // The confirmation raises cancel_task and the handler runs within the click, so the new state
    // can be checked right after it without waiting.
    click(w, slot_item(w, "ConfirmCancelButton"));
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());
    EXPECT_TRUE(w.get("cancelling").toBool());
    EXPECT_EQ(text_of(cancel), QStringLiteral("正在取消"));
    EXPECT_FALSE(cancel->isEnabled());
    EXPECT_TRUE(named(w, QStringLiteral("focus_holder"))->hasActiveFocus());
    // can_cancel is false here, but a cancel under way suppresses the note.
    EXPECT_EQ(slot_item(w, "CancelBlockedNote"), nullptr);
    EXPECT_EQ(text_of(title(w)), QStringLiteral("正在取消"));
}

}  // namespace
