// The existing-install picker: its label and combo box, the combo box following
// selected_install both ways, and a choice of the user reaching the shell once.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

const QStringList kTwo{QStringLiteral("C:\\Users\\u\\AppData\\Local\\Programs\\Vorpa"), QStringLiteral("D:\\柏舟\\Vorpa")};

QQuickItem* combo(const LoadedWindow& w) { return named(w, QStringLiteral("picker_combo")); }

TEST(ExistingInstallPicker, LabelAndComboShareTheRow) {
    LoadedWindow w = load_window();
    w.show();
    w.set("existing_installs", kTwo);
    QQuickItem* picker = slot_item(w, "ExistingInstallPicker");
    ASSERT_NE(picker, nullptr);
    QQuickItem* label = named(w, QStringLiteral("picker_label"));
    ASSERT_NE(label, nullptr);
    const double label_width = label->property("implicitWidth").toDouble();
    EXPECT_GT(label_width, 60);
    // The layout puts the cells on whole pixels.
    const QRectF label_rect = rect_in(label, picker);
    EXPECT_EQ(label_rect.topLeft(), QPointF(0, 0));
    EXPECT_NEAR(label_rect.width(), label_width, 1);
    EXPECT_EQ(label_rect.height(), 32);
    EXPECT_EQ(rect_in(combo(w), picker), QRectF(label_rect.width() + 10, 0, 558 - label_rect.width() - 10, 32));
    EXPECT_EQ(text_of(label), QStringLiteral("选择已有安装"));
    EXPECT_EQ(pixel_size_of(label), 14);
    EXPECT_EQ(colour_of(label), 0xE6000000u);
    EXPECT_EQ(label->property("verticalAlignment").toInt(), Qt::AlignVCenter);
    EXPECT_EQ(combo(w)->property("count").toInt(), 2);
    EXPECT_EQ(combo(w)->property("displayText").toString(), kTwo.at(0));

#if QT_CONFIG(accessibility)
    QAccessibleInterface* node = accessible(combo(w));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::ComboBox);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("已有安装目录"));
    QAccessibleInterface* label_node = accessible(label);
    ASSERT_NE(label_node, nullptr);
    EXPECT_EQ(label_node->role(), QAccessible::StaticText);
    EXPECT_EQ(label_node->text(QAccessible::Name), QStringLiteral("选择已有安装"));

#endif
    // A long directory does not take the label's room.
    w.set("existing_installs", QStringList{QString(300, QLatin1Char('x')), kTwo.at(1)});
    EXPECT_EQ(rect_in(label, picker), label_rect);
    EXPECT_EQ(rect_in(combo(w), picker).width(), 558 - label_rect.width() - 10);
}

TEST(ExistingInstallPicker, ChoosingARowWithThePointerReachesTheShellOnce) {
    LoadedWindow w = load_window();
    w.show();
    w.set("existing_installs", kTwo);
    QSignalSpy chosen(w.window.get(), SIGNAL(select_existing_install(int)));
    click(w, combo(w));
    QObject* popup = combo(w)->property("popup").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    ASSERT_TRUE(popup->property("visible").toBool());
    // The second row of the drop-down list.
    QQuickItem* list = popup->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(list, nullptr);
    QQuickItem* second = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, second), Q_ARG(int, 1));
    ASSERT_NE(second, nullptr);
    click(w, second);
    EXPECT_EQ(w.get("selected_install").toInt(), 1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 1);
    EXPECT_EQ(combo(w)->property("displayText").toString(), kTwo.at(1));
}

TEST(ExistingInstallPicker, KeyboardChoiceAndShellWritesAreTold) {
    LoadedWindow w = load_window();
    w.show();
    w.set("existing_installs", kTwo);
    QSignalSpy chosen(w.window.get(), SIGNAL(select_existing_install(int)));
    combo(w)->forceActiveFocus(Qt::TabFocusReason);
    press_key(w, Qt::Key_Down);
    EXPECT_EQ(w.get("selected_install").toInt(), 1);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 1);

    // The shell moves the current row and refills the list: no choice is reported for that.
    w.set("selected_install", 0);
    EXPECT_EQ(combo(w)->property("currentIndex").toInt(), 0);
    w.set("selected_install", 1);
    w.set("existing_installs", QStringList{kTwo.at(0), kTwo.at(1), QStringLiteral("E:\\Vorpa")});
    EXPECT_EQ(combo(w)->property("count").toInt(), 3);
    EXPECT_EQ(combo(w)->property("currentIndex").toInt(), 1);
    EXPECT_EQ(combo(w)->property("displayText").toString(), kTwo.at(1));
    // A refill of the same length too.
    w.set("existing_installs", QStringList{QStringLiteral("F:\\A"), QStringLiteral("F:\\B"), QStringLiteral("F:\\C")});
    EXPECT_EQ(combo(w)->property("currentIndex").toInt(), 1);
    EXPECT_EQ(combo(w)->property("displayText").toString(), QStringLiteral("F:\\B"));
    // The row count: no row is current.
    w.set("selected_install", 3);
    EXPECT_EQ(combo(w)->property("displayText").toString(), QString());
    EXPECT_EQ(chosen.count(), 1);
}

TEST(ExistingInstallPicker, UnlistedCurrentDirectoryShowsAnEmptyField) {
    LoadedWindow w = load_window();
    w.show();
    w.set("selected_install", 2);
    w.set("existing_installs", kTwo);
    EXPECT_EQ(combo(w)->property("displayText").toString(), QString());
    EXPECT_EQ(w.get("selected_install").toInt(), 2);
    QSignalSpy chosen(w.window.get(), SIGNAL(select_existing_install(int)));
    click(w, combo(w));
    QObject* popup = combo(w)->property("popup").value<QObject*>();
    QQuickItem* list = popup->property("contentItem").value<QQuickItem*>();
    QQuickItem* first = nullptr;
    QMetaObject::invokeMethod(list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, first), Q_ARG(int, 0));
    ASSERT_NE(first, nullptr);
    click(w, first);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toInt(), 0);
    EXPECT_EQ(w.get("selected_install").toInt(), 0);
}

TEST(ExistingInstallPicker, ExistsOnlyForSeveralRowsAndStartsAtTheSelectedOne) {
    LoadedWindow w = load_window();
    w.show();
    for (int rows : {0, 1}) {
        w.set("existing_installs", kTwo.mid(0, rows));
        EXPECT_EQ(slot_item(w, "ExistingInstallPicker"), nullptr) << rows;
    }
    w.set("selected_install", 1);
    w.set("existing_installs", kTwo);
    ASSERT_NE(combo(w), nullptr);
    EXPECT_EQ(combo(w)->property("currentIndex").toInt(), 1);
    EXPECT_EQ(combo(w)->property("displayText").toString(), kTwo.at(1));
    // Rebuilt with the home page, it starts at the property again.
    w.set("custom_install", true);
    EXPECT_EQ(slot_item(w, "HomePage"), nullptr);
    EXPECT_EQ(combo(w), nullptr);
    w.set("selected_install", 0);
    w.set("custom_install", false);
    EXPECT_EQ(combo(w)->property("currentIndex").toInt(), 0);
}

TEST(ExistingInstallPicker, ScreenshotOfTheOpenList) {
    LoadedWindow w = load_window();
    w.show();
    w.set("existing_installs", kTwo);
    w.set("app_installed", true);
    w.set("installed_version", QStringLiteral("1.4.2"));
    QImage shot = screenshot(w, QStringLiteral("existing_install_picker.png"));
    const QRect field = scene_rect(combo(w)).toRect();
    // The combo box's body in the light scheme's button colour, with the directory in dark text.
    EXPECT_TRUE(pixel_is(shot, field.right() - 40, field.top() + 3, 0xF5F2EF));
    EXPECT_GT(count_dark(shot, field.adjusted(8, 4, -40, -4), 128), 30);
    click(w, combo(w));
    shot = screenshot(w, QStringLiteral("existing_install_picker_open.png"));
    // The list opens below the field, white, and its highlighted first row stays readable. (Qt
    // 6.8 highlights the current row as the list opens, 6.4 once the pointer is over it: the
    // white is looked for beside the second row's text.)
    EXPECT_TRUE(pixel_is(shot, field.right() - 10, field.bottom() + 70, 0xFFFFFF, 12));
    EXPECT_GT(count_dark(shot, QRect(field.left() + 8, field.bottom() + 8, 200, 30), 128), 30);
    EXPECT_GT(count_dark(shot, QRect(field.left() + 8, field.bottom() + 50, 100, 30), 128), 30);
}

}  // namespace
