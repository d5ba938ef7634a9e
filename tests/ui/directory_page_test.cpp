// The directory page: the custom install directory in install mode, the uninstall confirmation
// in maintenance mode, the missing registration with its scrolling message, and its buttons.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

// Used both as the known target and as the typed directory. It needs capital letters, since one
// test lowers its case and expects a different string.
const QString kTarget = QStringLiteral("C:\\Users\\u\\AppData\\Local\\Programs\\Vorpa");
const QString kExplanation = QStringLiteral("将删除此目录中由安装程序登记的程序文件，保留录音和设置。");

// The page leaves the window when neither mode is on, and page() then returns null. The helpers
// therefore look the item up at each call, and a test must not keep a pointer across a mode
// change.
QQuickItem* page(const LoadedWindow& w) { return slot_item(w, "DirectoryPage"); }
QQuickItem* field(const LoadedWindow& w) { return named(w, QStringLiteral("directory_field")); }
QQuickItem* back(const LoadedWindow& w) { return named(w, QStringLiteral("directory_back_button")); }
QQuickItem* confirm(const LoadedWindow& w) { return named(w, QStringLiteral("directory_confirm_button")); }
QQuickItem* title(const LoadedWindow& w) { return named(w, QStringLiteral("directory_title")); }

// The two directories start equal, which is the case where an installed app offers a repair. The
// page itself appears through custom_install, set last so that it opens with its values in place.
void open_install_mode(const LoadedWindow& w) {
    w.set("target_dir", kTarget);
    w.set("install_dir", kTarget);
    w.set("custom_install", true);
}

// An empty target here gives the missing registration state. The status text is left to the
// caller, because the page shows it in a different item depending on that state.
void open_maintenance(const LoadedWindow& w, const QString& target) {
    w.set("maintenance", true);
    w.set("target_dir", target);
    w.set("install_dir", target);
}

TEST(DirectoryPage, InstallModeLayout) {
    LoadedWindow w = load_window();
    w.show();
    open_install_mode(w);
    ASSERT_NE(page(w), nullptr);
    EXPECT_EQ(text_of(title(w)), QStringLiteral("安装目录"));
    EXPECT_EQ(pixel_size_of(title(w)), 15);
    EXPECT_EQ(title(w)->property("font").value<QFont>().weight(), 600);
    EXPECT_EQ(colour_of(title(w)), 0xFF302820u);
    // The title's height depends on the font, so it is measured and the row below is placed from
    // it, not from a fixed number.
    const double title_height = title(w)->property("implicitHeight").toDouble();
    EXPECT_EQ(rect_in(title(w), page(w)), QRectF(20, 20, 558, title_height));
    const double row_y = 20 + title_height + 8;
    // The row fills the content width from 20 to 578: the field ends at 466, a gap of 12 follows,
    // and the browse button runs from 478 to 578.
    EXPECT_EQ(rect_in(field(w), page(w)), QRectF(20, row_y, 446, 32));
    QQuickItem* browse = slot_item(w, "BrowseButton");
    ASSERT_NE(browse, nullptr);
    EXPECT_EQ(rect_in(browse, page(w)), QRectF(478, row_y, 100, 32));
    EXPECT_EQ(text_of(browse), QStringLiteral("浏览"));
    EXPECT_EQ(browse->property("variant").toInt(), 1);
    // The buttons stand on the agreement row's line, right-aligned.
    EXPECT_EQ(rect_in(back(w), page(w)), QRectF(360, 117, 94, 34));
    // Both buttons are fixed from the right: 466 + 112 = 578, and the back button ends at 360 + 94
    // = 454, again 12 before its neighbour.
    EXPECT_EQ(rect_in(confirm(w), page(w)), QRectF(466, 117, 112, 34));
    EXPECT_EQ(back(w)->property("variant").toInt(), 2);
    EXPECT_EQ(confirm(w)->property("variant").toInt(), 0);
    EXPECT_EQ(text_of(back(w)), QStringLiteral("返回"));
    EXPECT_EQ(rect_in(named(w, QStringLiteral("agreement_row")), page(w)).y(), 117);
    EXPECT_EQ(slot_item(w, "DirectoryScrollArea"), nullptr);
    EXPECT_EQ(slot_item(w, "DirectoryStatusLine"), nullptr);
    // This part sits between the rows above and the buttons in the column; it gives way to the
    // scroll area when the registration is missing.
    EXPECT_NE(slot_item(w, "DirectoryPagePart"), nullptr);
    EXPECT_FALSE(field(w)->property("readOnly").toBool());
    EXPECT_EQ(field(w)->property("placeholderText").toString(), QString());
}

TEST(DirectoryPage, ConfirmTextFollowsTheDirectoryExactly) {
    LoadedWindow w = load_window();
    w.show();
    open_install_mode(w);
    EXPECT_EQ(text_of(confirm(w)), QStringLiteral("安装"));
    // The repair wording needs both an installed app and a directory equal to the target. Before
    // this line the directories already match, and the text is still the plain one.
    w.set("app_installed", true);
    EXPECT_EQ(text_of(confirm(w)), QStringLiteral("修复或安装"));
    // Typing one character more, or the same path in other letter case, is another directory.
    field(w)->forceActiveFocus(Qt::MouseFocusReason);
    // Moves the cursor to the end first, so that the 2 is appended and the path differs from the
    // target by that one character.
    press_key(w, Qt::Key_End);
    press_key(w, Qt::Key_2);
    EXPECT_EQ(w.get("install_dir").toString(), kTarget + QStringLiteral("2"));
    EXPECT_EQ(text_of(confirm(w)), QStringLiteral("安装"));
    w.set("install_dir", kTarget.toLower());
    // The write comes after typing, so it also shows that the field still follows install_dir once
    // the user has edited it.
    EXPECT_EQ(text_of(field(w)), kTarget.toLower());
    EXPECT_EQ(text_of(confirm(w)), QStringLiteral("安装"));
    // An empty field: still enabled, the request goes to the shell.
    field(w)->setProperty("text", QString());
    EXPECT_EQ(w.get("install_dir").toString(), QString());
    EXPECT_EQ(text_of(confirm(w)), QStringLiteral("安装"));
    EXPECT_TRUE(confirm(w)->isEnabled());
    QSignalSpy confirmed(w.window.get(), SIGNAL(confirm_action()));
    click(w, confirm(w));
    EXPECT_EQ(confirmed.count(), 1);
    // Return in the field raises nothing.
    field(w)->forceActiveFocus(Qt::MouseFocusReason);
    press_key(w, Qt::Key_Return);
    EXPECT_EQ(confirmed.count(), 1);
}

TEST(DirectoryPage, BrowseAndBackInInstallMode) {
    LoadedWindow w = load_window();
    w.show();
    open_install_mode(w);
    QSignalSpy browse(w.window.get(), SIGNAL(browse_install_dir()));
    QSignalSpy close(w.window.get(), SIGNAL(close_window()));
    click(w, slot_item(w, "BrowseButton"));
    EXPECT_EQ(browse.count(), 1);
    // The shell writes the chosen folder; the field shows it.
    w.set("install_dir", QStringLiteral("E:\\picked"));
    EXPECT_EQ(text_of(field(w)), QStringLiteral("E:\\picked"));
    // Back puts the target back and returns to the home page.
    click(w, back(w));
    EXPECT_FALSE(w.get("custom_install").toBool());
    // The picked E:\picked is dropped. Going back means giving up the custom directory, so a later
    // install uses the target again.
    EXPECT_EQ(w.get("install_dir").toString(), kTarget);
    EXPECT_EQ(page(w), nullptr);
    EXPECT_NE(slot_item(w, "HomePage"), nullptr);
    // In this mode the button only leaves the page; close_window is what the same button raises in
    // maintenance mode.
    EXPECT_EQ(close.count(), 0);

    // Without a target what was typed stays.
    w.set("target_dir", QString());
    w.set("custom_install", true);
    field(w)->forceActiveFocus(Qt::MouseFocusReason);
    // Selects the whole text so that the next key replaces it; without this the result would be
    // the old path with an x added.
    press_key(w, Qt::Key_A, Qt::ControlModifier);
    press_key(w, Qt::Key_X);
    EXPECT_EQ(w.get("install_dir").toString(), QStringLiteral("x"));
    click(w, back(w));
    EXPECT_FALSE(w.get("custom_install").toBool());
    EXPECT_EQ(w.get("install_dir").toString(), QStringLiteral("x"));
}

TEST(DirectoryPage, MaintenanceModeConfirmsTheUninstall) {
    LoadedWindow w = load_window();
    w.show();
    open_maintenance(w, kTarget);
    w.set("status_text", kExplanation);
    EXPECT_EQ(text_of(title(w)), QStringLiteral("卸载柏舟AI"));
    EXPECT_TRUE(field(w)->property("readOnly").toBool());
    // Read-only but not disabled, so the field can still take the focus and its path can be
    // reached with the keyboard.
    EXPECT_TRUE(field(w)->isEnabled());
    EXPECT_EQ(text_of(field(w)), kTarget);
    EXPECT_EQ(slot_item(w, "BrowseButton"), nullptr);
    // With the browse button gone the field takes over its width and the gap: 446 + 12 + 100 =
    // 558.
    EXPECT_EQ(rect_in(field(w), page(w)).width(), 558);
    EXPECT_EQ(named(w, QStringLiteral("agreement_row")), nullptr);
    QQuickItem* status = slot_item(w, "DirectoryStatusLine");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(text_of(status), kExplanation);
    EXPECT_EQ(pixel_size_of(status), 12);
    EXPECT_EQ(colour_of(status), 0xFF635A51u);
    const QRectF field_rect = rect_in(field(w), page(w));
    EXPECT_EQ(rect_in(status, page(w)), QRectF(20, field_rect.bottom() + 8, 558, status->property("implicitHeight").toDouble()));
    EXPECT_EQ(text_of(back(w)), QStringLiteral("关闭"));
    EXPECT_EQ(text_of(confirm(w)), QStringLiteral("确认卸载"));
    EXPECT_TRUE(confirm(w)->isEnabled());
    // The column is short of room here: each cell keeps its height and the buttons follow below.
    EXPECT_EQ(rect_in(back(w), page(w)).x(), 360);
    // The column is added up from its parts, status line, gap of 8, DirectoryPagePart, gap of 8,
    // because here the buttons are pushed down instead of standing at the fixed 117.
    EXPECT_EQ(rect_in(back(w), page(w)).top(), rect_in(status, page(w)).bottom() + 8 +
                                                   rect_in(slot_item(w, "DirectoryPagePart"), page(w)).height() + 8);

    // Typing changes nothing.
    field(w)->forceActiveFocus(Qt::MouseFocusReason);
    press_key(w, Qt::Key_Backspace);
    press_key(w, Qt::Key_Z);
    EXPECT_EQ(w.get("install_dir").toString(), kTarget);

    QSignalSpy close(w.window.get(), SIGNAL(close_window()));
    QSignalSpy confirmed(w.window.get(), SIGNAL(confirm_action()));
    click(w, confirm(w));
    EXPECT_EQ(confirmed.count(), 1);
    click(w, back(w));
    EXPECT_EQ(close.count(), 1);
    // The button only raises close_window. The page stays and maintenance remains on, since
    // closing the window is left to whoever handles the signal.
    EXPECT_TRUE(w.get("maintenance").toBool());
    EXPECT_NE(page(w), nullptr);

    // A long explanation stays on one line and is cut with an ellipsis.
    w.set("status_text", kExplanation.repeated(4));
    // Qt Quick can put off laying out text until the item is polished, so this runs before
    // truncated and lineCount are read.
    lay_out(slot_item(w, "DirectoryStatusLine"));
    EXPECT_EQ(slot_item(w, "DirectoryStatusLine")->property("elide").toInt(), Qt::ElideRight);
    EXPECT_TRUE(slot_item(w, "DirectoryStatusLine")->property("truncated").toBool());
    EXPECT_EQ(slot_item(w, "DirectoryStatusLine")->property("lineCount").toInt(), 1);
    // Cleared: the status line goes, the buttons move to the bottom.
    w.set("status_text", QString());
    // The line is removed, not just emptied, so its height and gap no longer push the buttons
    // below 117.
    EXPECT_EQ(slot_item(w, "DirectoryStatusLine"), nullptr);
    EXPECT_EQ(rect_in(back(w), page(w)), QRectF(360, 117, 94, 34));
    EXPECT_EQ(rect_in(confirm(w), page(w)), QRectF(466, 117, 112, 34));
}

TEST(DirectoryPage, MissingRegistrationScrollsItsMessageAndRefusesTheUninstall) {
    LoadedWindow w = load_window();
    w.show();
    open_maintenance(w, QString());
    w.set("status_text", QStringLiteral("未找到当前用户的 Vorpa 安装登记"));
    // The test never sets this property. It follows from maintenance mode with an empty target,
    // and the rest of the test depends on it, hence the fatal check.
    ASSERT_TRUE(w.get("registration_missing").toBool());
    EXPECT_EQ(slot_item(w, "DirectoryStatusLine"), nullptr);
    EXPECT_EQ(slot_item(w, "DirectoryPagePart"), nullptr);
    QQuickItem* area = slot_item(w, "DirectoryScrollArea");
    ASSERT_NE(area, nullptr);
    const QRectF field_rect = rect_in(field(w), page(w));
    // The area fills what is left between the field and the buttons, with 8 kept free at both
    // ends. With a title 22 high the field ends at 20 + 22 + 8 + 32 = 82, so the area is 117 - 8 -
    // 82 - 8 = 19 high.
    EXPECT_EQ(rect_in(area, page(w)), QRectF(20, field_rect.bottom() + 8, 558, 117 - 8 - field_rect.bottom() - 8));
    EXPECT_EQ(rect_in(back(w), page(w)), QRectF(360, 117, 94, 34));
    EXPECT_FALSE(confirm(w)->isEnabled());
    QSignalSpy confirmed(w.window.get(), SIGNAL(confirm_action()));
    click(w, confirm(w));
    EXPECT_EQ(confirmed.count(), 0);
    QSignalSpy close(w.window.get(), SIGNAL(close_window()));
    // Refusing the uninstall must not trap the user, so the close button still works in this
    // state.
    click(w, back(w));
    EXPECT_EQ(close.count(), 1);

    QQuickItem* text = named(w, QStringLiteral("directory_scroll_text"));
    ASSERT_NE(text, nullptr);
    lay_out(text);
    EXPECT_EQ(rect_in(text, area).x(), 8);
    // The text keeps 8 free on both sides of the area: 558 - 16 = 542.
    EXPECT_EQ(text->width(), 542);
    EXPECT_EQ(pixel_size_of(text), 12);
    EXPECT_EQ(colour_of(text), 0xFF635A51u);
    // A short message: no bar. A long one: the vertical bar, shown without hovering; never a
    // horizontal one.
    QObject* flickable = area->property("contentItem").value<QObject*>();
    ASSERT_NE(flickable, nullptr);
    EXPECT_LE(area->property("contentHeight").toDouble(), area->height());
    // Finds a scroll bar among the area's direct children by its orientation. Only the first
    // letter of the argument counts: v means vertical, anything else horizontal. The result is
    // null if there is no such bar.
    auto bar = [&](const char* which) {
        for (QQuickItem* child : area->childItems())
            if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == (which[0] == 'v' ? Qt::Vertical : Qt::Horizontal))
                return child;
        // The cast gives this return the same type as the one in the loop; with a bare nullptr the
        // lambda's return type could not be deduced.
        return static_cast<QQuickItem*>(nullptr);
    };
    ASSERT_NE(bar("v"), nullptr);
    EXPECT_FALSE(bar("v")->isVisible());
    // Eight repeats make the text higher than the small area. The layout is brought up to date
    // before the content height and the bar are read.
    w.set("status_text", QStringLiteral("无法读取当前用户的安装登记，请检查后重试。").repeated(8));
    lay_out(area);
    EXPECT_GT(area->property("contentHeight").toDouble(), area->height());
    EXPECT_TRUE(bar("v")->isVisible());
    EXPECT_EQ(bar("v")->property("policy").toInt(), 2);  // ScrollBar.AlwaysOn
    // Passes both when there is no horizontal bar and when there is one that stays hidden; the
    // first operand guards the call on null.
    EXPECT_FALSE(bar("h") && bar("h")->isVisible());
    QImage shot = screenshot(w, QStringLiteral("directory_page_missing_registration.png"));
    const QRectF bar_rect = scene_rect(bar("v"));
    EXPECT_GT(count_near(shot, bar_rect.toRect(), 0xC8C2BB, 40), 10);
    // It starts at the top.
    EXPECT_EQ(flickable->property("contentY").toDouble(), 0);
}

TEST(DirectoryPage, FocusMovesFieldBrowseBackConfirm) {
    LoadedWindow w = load_window();
    w.show();
    open_install_mode(w);
    field(w)->forceActiveFocus(Qt::TabFocusReason);
    press_key(w, Qt::Key_Tab);
    EXPECT_TRUE(has_focus(slot_item(w, "BrowseButton")));
    press_key(w, Qt::Key_Tab);
    EXPECT_TRUE(has_focus(back(w)));
    press_key(w, Qt::Key_Tab);
    EXPECT_TRUE(has_focus(confirm(w)));
    // A disabled confirm button takes no focus.
    w.set("custom_install", false);
    open_maintenance(w, QString());
    field(w)->forceActiveFocus(Qt::TabFocusReason);
    press_key(w, Qt::Key_Tab);
    // The browse button does not exist in this mode, so a single Tab leads from the field to the
    // back button.
    EXPECT_TRUE(has_focus(back(w)));
    press_key(w, Qt::Key_Tab);
    EXPECT_FALSE(has_focus(confirm(w)));
}

TEST(DirectoryPage, AssistiveTechnology) {
#if QT_CONFIG(accessibility)
    LoadedWindow w = load_window();
    w.show();
    open_maintenance(w, kTarget);
    w.set("status_text", kExplanation);
    QAccessibleInterface* input = accessible(field(w));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->role(), QAccessible::EditableText);
    // The name stays the same in both modes, although the page's title now speaks of the
    // uninstall.
    EXPECT_EQ(input->text(QAccessible::Name), QStringLiteral("安装目录"));
    EXPECT_EQ(input->text(QAccessible::Value), kTarget);
    EXPECT_TRUE(input->state().readOnly);
    struct Node { QQuickItem* item; QAccessible::Role role; QString name; };
    for (const Node& n : {Node{title(w), QAccessible::StaticText, QStringLiteral("卸载柏舟AI")},
                          Node{slot_item(w, "DirectoryStatusLine"), QAccessible::StaticText, kExplanation},
                          Node{back(w), QAccessible::Button, QStringLiteral("关闭")},
                          Node{confirm(w), QAccessible::Button, QStringLiteral("确认卸载")}}) {
        QAccessibleInterface* node = accessible(n.item);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), n.role);
        EXPECT_EQ(node->text(QAccessible::Name), n.name);
    }
    // Clearing the target alone switches the page to the missing registration. The status text is
    // untouched, so the same words move from the status line to the scroll area, where they are
    // looked for next.
    w.set("target_dir", QString());
    EXPECT_TRUE(accessible(confirm(w))->state().disabled);
    // Without a registration the message is read from the scroll area; the scroll view itself,
    // a container, is no node of the window's tree.
    QQuickItem* message_text = named(w, QStringLiteral("directory_scroll_text"));
    QAccessibleInterface* message = accessible(message_text);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->role(), QAccessible::StaticText);
    EXPECT_EQ(message->text(QAccessible::Name), kExplanation);
    EXPECT_TRUE(in_accessible_tree(w, message_text));
    ASSERT_NE(slot_item(w, "DirectoryScrollArea"), nullptr);
    EXPECT_FALSE(in_accessible_tree(w, slot_item(w, "DirectoryScrollArea")));
    QSignalSpy confirmed(w.window.get(), SIGNAL(confirm_action()));
    // An assistive tool can ask for a press even on a disabled button, so the refusal is checked
    // on this path as well as with the mouse.
    accessible(confirm(w))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(confirmed.count(), 0);
    // Back to install mode in the same window: the field must lose its read-only state and keep
    // its name.
    w.set("maintenance", false);
    w.set("custom_install", true);
    EXPECT_FALSE(accessible(field(w))->state().readOnly);
    EXPECT_EQ(accessible(field(w))->text(QAccessible::Name), QStringLiteral("安装目录"));
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

TEST(DirectoryPage, Screenshots) {
    LoadedWindow w = load_window();
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    w.show();
    open_install_mode(w);
    w.set("app_installed", true);
    QImage shot = screenshot(w, QStringLiteral("directory_page_install.png"));
    // Confirm orange at (467, 395)-(579, 429), browse warm grey at (479, 328)-(579, 360), back
    // without a body.
    EXPECT_TRUE(pixel_is(shot, 472, 400, 0xFFA500));
    EXPECT_TRUE(pixel_is(shot, 575, 425, 0xFFA500));
    const QRect browse = scene_rect(slot_item(w, "BrowseButton")).toRect();
    EXPECT_TRUE(pixel_is(shot, browse.left() + 5, browse.top() + 5, 0xF5F2EF));
    // The point is inside the back button, which starts at x = 361 here. White shows that it draws
    // no fill, and the dark pixels counted next are its label.
    EXPECT_TRUE(pixel_is(shot, 365, 400, 0xFFFFFF));
    EXPECT_GT(count_dark(shot, QRect(390, 400, 40, 25), 128), 10);
    // The title in dark bold, the field's frame and text.
    EXPECT_GT(count_dark(shot, QRect(21, 298, 70, 24), 100), 30);
    const QRect input = scene_rect(field(w)).toRect();
    // The rectangle is drawn in by 6 so that the dark pixels come from the path and not from the
    // frame.
    EXPECT_GT(count_dark(shot, input.adjusted(6, 6, -100, -6), 128), 40);

    w.set("custom_install", false);
    open_maintenance(w, kTarget);
    w.set("status_text", kExplanation);
    shot = screenshot(w, QStringLiteral("directory_page_maintenance.png"));
    // The grey of this line, 0x635A51, is lighter than the title's colour, hence a limit of 200
    // where the title is counted with 100.
    EXPECT_GT(count_dark(shot, scene_rect(slot_item(w, "DirectoryStatusLine")).toRect(), 200), 40);
    const QRect uninstall = scene_rect(confirm(w)).toRect();
    EXPECT_TRUE(pixel_is(shot, uninstall.left() + 5, uninstall.top() + 5, 0xFFA500));
    EXPECT_EQ(count_near(shot, QRect(21, 400, 300, 40), 0x0062C4, 60), 0);  // no agreement row

    // Emptying the target turns the open maintenance page into the missing registration one. The
    // buttons return to their fixed line, so the point (472, 400) lies in the confirm button
    // again.
    w.set("target_dir", QString());
    w.set("status_text", QStringLiteral("未找到当前用户的 Vorpa 安装登记"));
    shot = screenshot(w, QStringLiteral("directory_page_unregistered.png"));
    // The disabled confirm button in its pale orange.
    EXPECT_TRUE(pixel_is(shot, 472, 400, 0xEDC187));
}

}  // namespace
