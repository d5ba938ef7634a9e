// The home page: one action for a new or a single installation, the picker with open and repair
// for several, the notice, the status line, the version labels and the custom-install link.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QStringList>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

// Unlike any path from installs(), so a test can tell the target directory from a listed one.
const QString kTarget = QStringLiteral("C:\\Users\\u\\AppData\\Local\\Programs\\Vorpa");

// The number makes the directories distinct: installs(2) gives D:\柏舟0\Vorpa and D:\柏舟1\Vorpa, and
// installs(0) an empty list. The Chinese characters take non-ASCII paths through the page as well.
QStringList installs(int rows) {
    QStringList list;
    for (int i = 0; i < rows; ++i)
        list << QStringLiteral("D:\\柏舟%1\\Vorpa").arg(i);
    return list;
}

// Measures relative to the page, so the expected rectangles do not contain the page's own offset
// in the window. The home page has to be showing, as its item is looked up on each call.
QRectF in_page(const LoadedWindow& w, QQuickItem* item) { return rect_in(item, slot_item(w, "HomePage")); }

// The page is 598 wide, so the button of 200 is centred at (598 - 200) / 2 = 199. The link ends at
// 488 + 90 = 578, which leaves 20 to the right edge.
TEST(HomePage, NewInstallShowsOnlyTheInstallButtonAndTheLink) {
    LoadedWindow w = load_window();
    w.show();
    w.set("target_dir", kTarget);
    // No row and one row must look the same: the picker needs at least two directories to choose
    // from.
    for (int rows : {0, 1}) {
        w.set("existing_installs", installs(rows));
        QQuickItem* primary = slot_item(w, "PrimaryActionButton");
        ASSERT_NE(primary, nullptr);
        EXPECT_EQ(in_page(w, primary), QRectF(199, 32, 200, 40));
        EXPECT_EQ(text_of(primary), QStringLiteral("立即安装"));
        EXPECT_EQ(primary->property("variant").toInt(), 0);  // Primary
        QQuickItem* link = named(w, QStringLiteral("CustomInstallLink"));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(in_page(w, link), QRectF(488, 128, 90, 27));
        EXPECT_EQ(text_of(link), QStringLiteral("自定义安装  \u203A"));
        EXPECT_EQ(link->property("variant").toInt(), 3);  // Link
        for (const char* absent : {"ExistingInstallPicker", "InstalledActions", "CurrentVersionLabel",
                                   "InstallerPresentNotice", "HomeStatusLine"})
            EXPECT_EQ(slot_item(w, absent), nullptr) << absent;
    }
}

// The three cases share one window and its spies, so the counts add up from case to case. An
// unchanged count is the proof that a click did not raise the other signal.
TEST(HomePage, PrimaryActionInstallsOpensOrAsksForADirectory) {
    LoadedWindow w = load_window();
    w.show();
    QSignalSpy confirm(w.window.get(), SIGNAL(confirm_action()));
    QSignalSpy open(w.window.get(), SIGNAL(open_app()));

    // A directory is known: the install is requested.
    w.set("target_dir", kTarget);
    // With app_installed not set and a target known, the click asks the shell to install and
    // leaves the page as it is.
    click(w, slot_item(w, "PrimaryActionButton"));
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(open.count(), 0);
    EXPECT_FALSE(w.get("custom_install").toBool());

    // The program is there: it is opened, and nothing else.
    w.set("app_installed", true);
    EXPECT_EQ(text_of(slot_item(w, "PrimaryActionButton")), QStringLiteral("打开 Vorpa"));
    click(w, slot_item(w, "PrimaryActionButton"));
    EXPECT_EQ(open.count(), 1);
    // Still 1 from the first case, although target_dir is set: an installed program takes
    // precedence over the install request.
    EXPECT_EQ(confirm.count(), 1);

    // No directory at all: the directory page opens and nothing is raised.
    w.set("app_installed", false);
    w.set("target_dir", QString());
    // The empty target must not be copied over a directory the user has typed, so a recognisable
    // value is placed here and compared after the click.
    w.set("install_dir", QStringLiteral("E:\\typed"));
    click(w, slot_item(w, "PrimaryActionButton"));
    EXPECT_TRUE(w.get("custom_install").toBool());
    EXPECT_EQ(w.get("install_dir").toString(), QStringLiteral("E:\\typed"));
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(open.count(), 1);
    // Setting custom_install replaces the page, so items taken from the home page must not be used
    // after this click.
    EXPECT_EQ(slot_item(w, "HomePage"), nullptr);
    EXPECT_NE(slot_item(w, "DirectoryPage"), nullptr);
}

// With no target the link opens the directory page and keeps install_dir; with one it overwrites
// it. Both clicks start from the same install_dir, so the difference comes from target_dir.
TEST(HomePage, CustomInstallLinkCopiesTheTargetOnlyWhenThereIsOne) {
    LoadedWindow w = load_window();
    w.show();
    QSignalSpy confirm(w.window.get(), SIGNAL(confirm_action()));
    w.set("install_dir", QStringLiteral("E:\\elsewhere"));
    click(w, named(w, QStringLiteral("CustomInstallLink")));
    EXPECT_TRUE(w.get("custom_install").toBool());
    EXPECT_EQ(w.get("install_dir").toString(), QStringLiteral("E:\\elsewhere"));

    // Returns to the home page, which brings the link back. It is looked up again for the second
    // click.
    w.set("custom_install", false);
    w.set("target_dir", kTarget);
    click(w, named(w, QStringLiteral("CustomInstallLink")));
    EXPECT_TRUE(w.get("custom_install").toBool());
    EXPECT_EQ(w.get("install_dir").toString(), kTarget);
    EXPECT_EQ(confirm.count(), 0);
    // The directory page shows what the link copied.
    EXPECT_EQ(text_of(named(w, QStringLiteral("directory_field"))), kTarget);
}

// One property changes at a time, and the lookups after each change show which items come and go.
// Items are looked up again after a change that may have replaced them.
TEST(HomePage, InstalledProductShowsTheNoticeThenItsVersion) {
    LoadedWindow w = load_window();
    w.show();
    w.set("target_dir", kTarget);
    w.set("existing_installs", installs(1));
    w.set("app_installed", true);
    EXPECT_EQ(text_of(slot_item(w, "PrimaryActionButton")), QStringLiteral("打开 Vorpa"));
    QQuickItem* notice = slot_item(w, "InstallerPresentNotice");
    ASSERT_NE(notice, nullptr);
    // The notice reserves the height of both lines from the start: 18 for the text, a gap of 3 and
    // 17 for the version make 38. Centred, its 550 leave 24 on either side of the 598.
    EXPECT_EQ(in_page(w, notice), QRectF(24, 83, 550, 38));
    QQuickItem* notice_text = named(w, QStringLiteral("present_notice_text"));
    ASSERT_NE(notice_text, nullptr);
    EXPECT_EQ(text_of(notice_text), QStringLiteral("已有安装程序，直接打开"));
    EXPECT_EQ(in_page(w, notice_text), QRectF(24, 83, 550, 18));
    // An empty installed_version gives no label, not a label with an empty number.
    EXPECT_EQ(slot_item(w, "PresentVersionLabel"), nullptr);

    // The version probe answers later: the version line joins the notice.
    w.set("installed_version", QStringLiteral("1.4.2"));
    QQuickItem* version = slot_item(w, "PresentVersionLabel");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(text_of(version), QStringLiteral("当前版本 1.4.2"));
    EXPECT_EQ(in_page(w, version), QRectF(24, 104, 550, 17));
    // The first line must not move when the version arrives, which the reserved height makes
    // possible.
    EXPECT_EQ(in_page(w, notice_text), QRectF(24, 83, 550, 18));

    // A status text takes the notice's place, and gives it back when cleared.
    w.set("status_text", QStringLiteral("无法读取版本"));
    EXPECT_EQ(slot_item(w, "InstallerPresentNotice"), nullptr);
    QQuickItem* status = slot_item(w, "HomeStatusLine");
    ASSERT_NE(status, nullptr);
    // Starts at the same place as the notice, so the two cannot be shown together without
    // overlapping.
    EXPECT_EQ(in_page(w, status), QRectF(24, 83, 550, 39));
    EXPECT_EQ(text_of(status), QStringLiteral("无法读取版本"));
    w.set("status_text", QString());
    EXPECT_EQ(slot_item(w, "HomeStatusLine"), nullptr);
    EXPECT_NE(slot_item(w, "InstallerPresentNotice"), nullptr);

    // Without the program the notice goes, the status line does not depend on it.
    w.set("app_installed", false);
    EXPECT_EQ(slot_item(w, "InstallerPresentNotice"), nullptr);
    w.set("status_text", QStringLiteral("x"));
    EXPECT_NE(slot_item(w, "HomeStatusLine"), nullptr);
}

// The program is installed and a status text is set, which would show the notice or the status
// line with a single row. With several rows neither may appear, nor the single action button.
TEST(HomePage, SeveralInstallationsShowThePickerAndTheButtonRow) {
    LoadedWindow w = load_window();
    w.show();
    w.set("target_dir", kTarget);
    w.set("app_installed", true);
    w.set("status_text", QStringLiteral("不显示"));
    w.set("existing_installs", installs(3));
    QQuickItem* picker = slot_item(w, "ExistingInstallPicker");
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(in_page(w, picker), QRectF(20, 14, 558, 32));
    QQuickItem* actions = slot_item(w, "InstalledActions");
    ASSERT_NE(actions, nullptr);
    EXPECT_EQ(in_page(w, actions), QRectF(0, 65, 598, 40));
    QQuickItem* open_button = named(w, QStringLiteral("open_button"));
    QQuickItem* repair_button = named(w, QStringLiteral("repair_button"));
    ASSERT_NE(open_button, nullptr);
    ASSERT_NE(repair_button, nullptr);
    // The two buttons and the gap between them are centred as one group: 152 + 12 + 128 = 292, and
    // (598 - 292) / 2 = 153. The second one starts at 153 + 152 + 12 = 317.
    EXPECT_EQ(in_page(w, open_button), QRectF(153, 65, 152, 40));
    EXPECT_EQ(in_page(w, repair_button), QRectF(317, 65, 128, 40));
    EXPECT_EQ(text_of(open_button), QStringLiteral("打开 Vorpa"));
    EXPECT_EQ(open_button->property("variant").toInt(), 0);
    EXPECT_EQ(text_of(repair_button), QStringLiteral("修复或安装"));
    EXPECT_EQ(repair_button->property("variant").toInt(), 1);
    for (const char* absent : {"PrimaryActionButton", "InstallerPresentNotice", "HomeStatusLine", "CurrentVersionLabel"})
        EXPECT_EQ(slot_item(w, absent), nullptr) << absent;

    w.set("installed_version", QStringLiteral("2.0.0-beta.1"));
    QQuickItem* version = slot_item(w, "CurrentVersionLabel");
    ASSERT_NE(version, nullptr);
    // The button row ends at 65 + 40 = 105, so the label follows 2 below it.
    EXPECT_EQ(in_page(w, version), QRectF(0, 107, 598, 18));
    EXPECT_EQ(text_of(version), QStringLiteral("当前版本 2.0.0-beta.1"));
    // Choosing another installation clears the version: the label goes until it is known.
    w.set("installed_version", QString());
    EXPECT_EQ(slot_item(w, "CurrentVersionLabel"), nullptr);

    QSignalSpy confirm(w.window.get(), SIGNAL(confirm_action()));
    QSignalSpy open(w.window.get(), SIGNAL(open_app()));
    // Uses the pointers taken before the version changed, which relies on the button row staying
    // in place while the label comes and goes. Here the repair button raises confirm_action, the
    // same signal as the install button.
    click(w, open_button);
    EXPECT_EQ(open.count(), 1);
    EXPECT_EQ(confirm.count(), 0);
    click(w, repair_button);
    EXPECT_EQ(confirm.count(), 1);
    EXPECT_EQ(open.count(), 1);

    // Back to one row: the single action returns.
    w.set("existing_installs", installs(1));
    // Shortening the list is enough to switch the form back; no other property is touched.
    EXPECT_EQ(slot_item(w, "ExistingInstallPicker"), nullptr);
    EXPECT_NE(slot_item(w, "PrimaryActionButton"), nullptr);
}

// The labels do not all exist at once, so the test moves from the several-rows form to the
// installed one and then to the status line.
TEST(HomePage, TextsHaveTheirSizesColoursAndAlignment) {
    LoadedWindow w = load_window();
    w.show();
    w.set("existing_installs", installs(2));
    w.set("installed_version", QStringLiteral("1.0.0"));
    // A failed ASSERT leaves only the lambda, not the test, so the remaining labels are still
    // checked. It also requires the lambda to return nothing.
    auto check_style = [](QQuickItem* item, int size) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(pixel_size_of(item), size);
        EXPECT_EQ(colour_of(item), 0xFF635A51u);
        EXPECT_EQ(item->property("horizontalAlignment").toInt(), Qt::AlignHCenter);
        EXPECT_EQ(item->property("verticalAlignment").toInt(), Qt::AlignTop);
        EXPECT_EQ(item->property("wrapMode").toInt(), 0);  // no wrapping
    };
    check_style(slot_item(w, "CurrentVersionLabel"), 12);
    // One row alone would give the plain install form; app_installed is needed as well for the
    // notice to exist.
    w.set("existing_installs", installs(1));
    w.set("app_installed", true);
    check_style(named(w, QStringLiteral("present_notice_text")), 13);
    check_style(slot_item(w, "PresentVersionLabel"), 12);
    // A long status wraps at word boundaries inside the 550-wide box, centred line by line.
    w.set("status_text", QStringLiteral("The installed version could not be read because the file "
                                        "is locked by another program; close it and try again later."));
    QQuickItem* status = slot_item(w, "HomeStatusLine");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(pixel_size_of(status), 13);
    EXPECT_EQ(colour_of(status), 0xFF635A51u);
    EXPECT_EQ(status->property("horizontalAlignment").toInt(), Qt::AlignHCenter);
    EXPECT_EQ(status->property("wrapMode").toInt(), 1);  // Text.WordWrap
    // Where the lines break depends on the font, so the exact count is left open. Two lines are
    // enough to show that the text wraps, and the width below shows that it does not widen the box
    // instead.
    EXPECT_GE(status->property("lineCount").toInt(), 2);
    EXPECT_EQ(status->width(), 550);
}

// Reports a skip where Qt is built without accessibility support.
TEST(HomePage, AssistiveTechnologyReadsButtonsAndTexts) {
#if QT_CONFIG(accessibility)
    LoadedWindow w = load_window();
    w.show();
    w.set("existing_installs", installs(1));
    w.set("app_installed", true);
    w.set("installed_version", QStringLiteral("1.4.2"));
    struct Node { QQuickItem* item; QAccessible::Role role; QString name; };
    // The state set above is the one in which these four items exist together: a single
    // installation, installed, with a known version and no status text to displace the notice.
    const Node nodes[] = {
        {slot_item(w, "PrimaryActionButton"), QAccessible::Button, QStringLiteral("打开 Vorpa")},
        {named(w, QStringLiteral("CustomInstallLink")), QAccessible::Button, QStringLiteral("自定义安装  \u203A")},
        {named(w, QStringLiteral("present_notice_text")), QAccessible::StaticText, QStringLiteral("已有安装程序，直接打开")},
        {slot_item(w, "PresentVersionLabel"), QAccessible::StaticText, QStringLiteral("当前版本 1.4.2")},
    };
    for (const Node& n : nodes) {
        QAccessibleInterface* node = accessible(n.item);
        ASSERT_NE(node, nullptr) << n.name.toStdString();
        EXPECT_EQ(node->role(), n.role);
        EXPECT_EQ(node->text(QAccessible::Name), n.name);
    }
    // The default action of the primary button acts like a click.
    QSignalSpy open(w.window.get(), SIGNAL(open_app()));
    // Goes through the accessibility interface instead of the mouse. The count is read with no
    // settle() between, so the signal has to be raised during the action itself.
    accessible(slot_item(w, "PrimaryActionButton"))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(open.count(), 1);
    // The containers are not exposed.
    EXPECT_EQ(accessible(slot_item(w, "HomePage")), nullptr);
    // The notice's two texts are exposed on their own, as checked above, so the container around
    // them would add a node without content.
    EXPECT_EQ(accessible(slot_item(w, "InstallerPresentNotice")), nullptr);
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

// Pixels are taken in window coordinates. The page starts at (1, 278), so the primary button at
// (199, 32) in the page appears at (200, 310).
TEST(HomePage, ScreenshotsOfTheThreeForms) {
    LoadedWindow w = load_window();
    w.show();
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    w.set("target_dir", kTarget);

    QImage shot = screenshot(w, QStringLiteral("home_page_new_install.png"));
    // The primary button's orange body at (200, 310)-(400, 350), white page around it.
    EXPECT_TRUE(pixel_is(shot, 210, 315, 0xFFA500, 0));
    // The button covers x 200 to 399. The samples at 197 and 402 below lie just outside it and
    // catch a button that is too wide or shifted.
    EXPECT_TRUE(pixel_is(shot, 390, 345, 0xFFA500, 0));
    EXPECT_TRUE(pixel_is(shot, 197, 330, 0xFFFFFF, 0));
    EXPECT_TRUE(pixel_is(shot, 402, 330, 0xFFFFFF, 0));
    // White text inside the button, blue link text at the bottom right.
    EXPECT_GT(count_near(shot, QRect(260, 318, 80, 24), 0xFFFFFF, 30), 20);
    // The link starts at (488 + 1, 128 + 278) = (489, 406). Counting pixels near the colour, with
    // a tolerance, allows for smoothed glyph edges, where a single fixed pixel could miss the
    // text.
    EXPECT_GT(count_near(shot, QRect(489, 407, 88, 25), 0x0062C4, 60), 20);
    // The agreement row's link text on the same line.
    EXPECT_GT(count_near(shot, QRect(120, 407, 200, 25), 0x0062C4, 60), 20);

    w.set("existing_installs", installs(1));
    w.set("app_installed", true);
    w.set("installed_version", QStringLiteral("1.4.2"));
    shot = screenshot(w, QStringLiteral("home_page_installed.png"));
    // The notice and its version line are grey-brown text centred under the button; no agreement row.
    EXPECT_GT(count_dark(shot, QRect(200, 362, 200, 18), 200), 20);
    EXPECT_GT(count_dark(shot, QRect(230, 383, 140, 17), 200), 20);
    // The agreement row had its link text in this area in the first screenshot. Zero pixels under
    // a limit as high as 250 means the area holds not even faint text.
    EXPECT_EQ(count_dark(shot, QRect(21, 400, 300, 40), 250), 0);

    w.set("existing_installs", installs(2));
    shot = screenshot(w, QStringLiteral("home_page_several_installs.png"));
    // Open button orange at (154, 343)-(306, 383), repair button warm grey at (318, 343)-(446, 383).
    EXPECT_TRUE(pixel_is(shot, 160, 348, 0xFFA500, 0));
    // The gap of 12 between the buttons runs from 306 to 318, so the sample at 311 in the next
    // check must show the white page.
    EXPECT_TRUE(pixel_is(shot, 325, 348, 0xF5F2EF, 0));
    EXPECT_TRUE(pixel_is(shot, 311, 363, 0xFFFFFF, 0));
    // The picker's label at the left of its row.
    EXPECT_GT(count_dark(shot, QRect(21, 292, 80, 32), 128), 20);
}

}  // namespace
