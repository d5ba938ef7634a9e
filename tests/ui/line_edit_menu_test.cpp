// The editing menu of the window's line edits: all five entries in an editable field, only copy
// and select all in a read-only one, each doing its edit, opened by the right button or the
// menu key.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

// Finds the menu by object name whether it is open or not, so callers read its visible property to
// tell. Null while no such object exists.
QObject* menu_of(const LoadedWindow& w) { return w.window->findChild<QObject*>(QStringLiteral("edit_menu")); }

// A hidden or disabled entry is found as well, so its state has to be checked separately. Null
// when no item has the name.
QQuickItem* entry(const LoadedWindow& w, const char* name) {
    return w.window->findChild<QQuickItem*>(QString::fromUtf8(name));
}

// The press goes to the item's centre after a fresh layout, and settle() lets the menu open before
// the caller looks at it.
void right_click(const LoadedWindow& w, QQuickItem* item) {
    QTest::mouseClick(w.window.get(), Qt::RightButton, Qt::NoModifier, centre(item));
    settle();
}

// The assertions guard the click, because a click on a hidden or disabled entry would do nothing
// and the test would fail later with a less telling message. ASSERT leaves only this function, so
// the calling test carries on after a failure here.
void choose(const LoadedWindow& w, const char* name) {
    QQuickItem* item = entry(w, name);
    ASSERT_NE(item, nullptr) << name;
    ASSERT_TRUE(item->isVisible()) << name;
    ASSERT_TRUE(item->isEnabled()) << name;
    click(w, item);
}

// The steps form a chain and cannot be reordered freely: select all makes the selection that cut
// takes, cut fills the clipboard that paste reads, and paste restores the text that copy and
// delete then work on.
TEST(LineEditMenu, EditableFieldOffersEveryEdit) {
    LoadedWindow w = load_window();
    w.show();
    w.set("custom_install", true);
    w.set("install_dir", QStringLiteral("D:\\Vorpa"));
    QQuickItem* field = named(w, QStringLiteral("directory_field"));
    ASSERT_NE(field, nullptr);

    right_click(w, field);
    QObject* menu = menu_of(w);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->property("visible").toBool());
    const char* names[] = {"edit_cut", "edit_copy", "edit_paste", "edit_delete", "edit_select_all"};
    const char* texts[] = {"剪切", "复制", "粘贴", "删除", "全选"};
    for (int i = 0; i < 5; ++i) {
        QQuickItem* item = entry(w, names[i]);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isVisible()) << names[i];
        EXPECT_EQ(text_of(item), QString::fromUtf8(texts[i]));
    }
    // Nothing selected: only what needs no selection.
    EXPECT_FALSE(entry(w, "edit_cut")->isEnabled());
    EXPECT_FALSE(entry(w, "edit_copy")->isEnabled());
    EXPECT_FALSE(entry(w, "edit_delete")->isEnabled());
    EXPECT_TRUE(entry(w, "edit_select_all")->isEnabled());
    screenshot(w, QStringLiteral("line_edit_menu.png"));

    choose(w, "edit_select_all");
    EXPECT_FALSE(menu->property("visible").toBool());
    EXPECT_EQ(field->property("selectedText").toString(), QStringLiteral("D:\\Vorpa"));

    // Emptied first, so that text found after the cut can only have come from it.
    QGuiApplication::clipboard()->clear();
    right_click(w, field);
    choose(w, "edit_cut");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("D:\\Vorpa"));
    // The edit reaches the window like typing does.
    EXPECT_EQ(w.get("install_dir").toString(), QString());

    right_click(w, field);
    // choose() also demands an enabled entry, so this checks that paste is on once the clipboard
    // holds text.
    choose(w, "edit_paste");
    EXPECT_EQ(w.get("install_dir").toString(), QStringLiteral("D:\\Vorpa"));

    // Copy needs a selection, and the earlier one went with the cut text.
    right_click(w, field);
    choose(w, "edit_select_all");
    right_click(w, field);
    choose(w, "edit_copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("D:\\Vorpa"));
    // Opening the menu must keep the selection made above, since delete acts on it just as copy
    // did.
    right_click(w, field);
    choose(w, "edit_delete");
    EXPECT_EQ(w.get("install_dir").toString(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("D:\\Vorpa"));
}

// Select all and copy must work while the text stays as it was, which the last check on
// install_dir confirms.
TEST(LineEditMenu, ReadOnlyFieldOffersOnlyCopyAndSelectAll) {
    LoadedWindow w = load_window();
    w.show();
    w.set("maintenance", true);
    w.set("target_dir", QStringLiteral("C:\\Vorpa"));
    w.set("install_dir", QStringLiteral("C:\\Vorpa"));
    QQuickItem* field = named(w, QStringLiteral("directory_field"));
    // Stops the test if the maintenance page's field can be edited, as the expectations below hold
    // only for a read-only one.
    ASSERT_TRUE(field->property("readOnly").toBool());
    right_click(w, field);
    EXPECT_TRUE(menu_of(w)->property("visible").toBool());
    // Hidden entries still exist as items. They must be disabled as well as invisible.
    for (const char* hidden : {"edit_cut", "edit_paste", "edit_delete"}) {
        EXPECT_FALSE(entry(w, hidden)->isVisible()) << hidden;
        EXPECT_FALSE(entry(w, hidden)->isEnabled()) << hidden;
    }
    EXPECT_TRUE(entry(w, "edit_copy")->isVisible());
    EXPECT_TRUE(entry(w, "edit_select_all")->isVisible());
    // The two entries stand one under the other, without gaps for the hidden ones.
    const QRectF copy = scene_rect(entry(w, "edit_copy"));
    const QRectF all = scene_rect(entry(w, "edit_select_all"));
    // The bottom edge of the first entry is exactly the top edge of the second. An entry that is
    // hidden but still takes up height between them would push the second one down.
    EXPECT_EQ(all.top(), copy.bottom());
    choose(w, "edit_select_all");
    QGuiApplication::clipboard()->clear();
    right_click(w, field);
    choose(w, "edit_copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("C:\\Vorpa"));
    EXPECT_EQ(w.get("install_dir").toString(), QStringLiteral("C:\\Vorpa"));
}

// Covers the case where the menu extends beyond the hint it belongs to. Clicks on that outer part
// must reach the menu entry and must not close the hint.
TEST(LineEditMenu, AddressInTheHintPopupCanBeCopiedFromTheMenu) {
    LoadedWindow w = load_window();
    w.show();
    const QString url = QStringLiteral("https://www.example.test/service/template/displayContent.php?file=service");
    QMetaObject::invokeMethod(w.window.get(), "show_link_hint", Q_ARG(QString, url));
    settle();
    QQuickItem* field = slot_item(w, "HintLinkRow");
    ASSERT_NE(field, nullptr);
    // Opened at the field's right end, the menu reaches past the hint's box.
    const QRectF field_rect = scene_rect(field);
    // Four pixels inside the right edge at half height, so the press still hits the field while
    // the menu opens far to the right.
    const QPoint at_right_end(int(field_rect.right()) - 4, int(field_rect.center().y()));
    auto open_menu = [&] {
        QTest::mouseClick(w.window.get(), Qt::RightButton, Qt::NoModifier, at_right_end);
        settle();
        ASSERT_TRUE(menu_of(w)->property("visible").toBool());
    };
    auto choose_outside_the_box = [&](const char* name) {
        const QRectF item = scene_rect(entry(w, name));
        // The link hint is 460 wide at x = 70, so its right edge is at 530. The click lands 6
        // pixels inside the entry's right edge; with that edge beyond 540, for example at 541, it
        // falls at 535 and is outside the box.
        ASSERT_GT(item.right(), 530 + 10) << name;
        QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(int(item.right()) - 6, int(item.center().y())));
        settle();
    };
    open_menu();
    EXPECT_FALSE(entry(w, "edit_paste")->isVisible());
    choose_outside_the_box("edit_select_all");
    EXPECT_FALSE(menu_of(w)->property("visible").toBool());
    // Choosing in the menu is not a press outside the hint: it stays open.
    ASSERT_NE(w.get("hint_popup_handle").value<QObject*>(), nullptr);
    EXPECT_EQ(field->property("selectedText").toString(), url);
    QGuiApplication::clipboard()->clear();
    open_menu();
    choose_outside_the_box("edit_copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), url);
    // The hint has to survive the second choice too, with its address unchanged.
    EXPECT_NE(w.get("hint_popup_handle").value<QObject*>(), nullptr);
    EXPECT_EQ(w.get("hint_url").toString(), url);
}

TEST(LineEditMenu, MenuKeyOpensItAtTheCursor) {
    LoadedWindow w = load_window();
    w.show();
    w.set("custom_install", true);
    QQuickItem* field = named(w, QStringLiteral("directory_field"));
    // Key events are sent to the window and delivered to the item with active focus, so the field
    // must have it before the menu key is pressed.
    field->forceActiveFocus(Qt::TabFocusReason);
    press_key(w, Qt::Key_Menu);
    ASSERT_TRUE(menu_of(w)->property("visible").toBool());
    // The menu must be closed before Shift+F10 is tried, or the last check would pass on the menu
    // left open by the first key.
    press_key(w, Qt::Key_Escape);
    EXPECT_FALSE(menu_of(w)->property("visible").toBool());
    press_key(w, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(menu_of(w)->property("visible").toBool());
}

}  // namespace
