// The window's frame: title area, banner, version badge, title buttons, drag area, focus holder,
// which conditional children exist for which flags, and what the window looks like.
#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/private/qqmlengine_p.h>
#if QT_CONFIG(accessibility)
#include <QAccessible>
#endif

#include "ui_test_support.h"

namespace {

using vorpa::ui::testing::artifact_path;
using vorpa::ui::testing::kNoAccessibility;
using vorpa::ui::testing::load_window;
using vorpa::ui::testing::LoadedWindow;
using vorpa::ui::testing::settle;

// Scene coordinates are the window's own, so the result can be compared with window positions and
// used to aim mouse events.
QRectF scene_rect(QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The element a conditional slot holds, or null while its condition is false.
QQuickItem* child_of(const LoadedWindow& w, const char* slot) {
    // Keeps two cases apart: a slot that does not exist fails the test, while a slot that exists
    // but holds nothing just gives null, which callers take as "not shown".
    QObject* loader = w.find(QString::fromUtf8(slot));
    EXPECT_NE(loader, nullptr) << slot;
    return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
}

// For the title close button, at (561, 11) and 26 x 26 in the scene, this gives (574, 24).
QPoint centre(QQuickItem* item) { return scene_rect(item).center().toPoint(); }

TEST(WindowFrame, PagesSwitchByTheFlagsAlone) {
    LoadedWindow w = load_window();
    int combinations = 0;
    // Seven flags take one bit each, so 0 to 127 covers all their combinations; each is tried with
    // 0 to 3 existing installs.
    for (int bits = 0; bits < 128; ++bits) {
        const bool busy = bits & 1, show_result = bits & 2, maintenance = bits & 4, custom_install = bits & 8,
                   app_installed = bits & 16, can_cancel = bits & 32, versioned = bits & 64;
        for (int rows = 0; rows <= 3; ++rows) {
            QStringList installs;
            for (int i = 0; i < rows; ++i)
                installs << QStringLiteral("C:\\Vorpa%1").arg(i);
            w.set("busy", busy);
            // The window is given "failed" and show_result is read back below. The check there is
            // an ASSERT because the expectations that follow are worked out from show_result.
            w.set("failed", show_result);
            w.set("maintenance", maintenance);
            w.set("custom_install", custom_install);
            w.set("app_installed", app_installed);
            w.set("can_cancel", can_cancel);
            w.set("setup_version", versioned ? QStringLiteral("0.1.1.0") : QString());
            w.set("existing_installs", installs);
            ASSERT_EQ(w.get("show_result").toBool(), show_result);

            // The expected pages follow an order of precedence: busy or a result hides the rest,
            // then maintenance or a custom install replaces the home page. For bits 9 (busy and
            // custom_install) progress is expected and directory is not.
            const bool home = !busy && !show_result && !maintenance && !custom_install;
            const bool directory = !busy && !show_result && (maintenance || custom_install);
            // The agreement can accompany the home page or the directory page, but not
            // maintenance. With app_installed set and custom_install clear it depends on the rows:
            // one install hides it, two bring it back.
            const bool agreement = !busy && !show_result && !maintenance && (!app_installed || custom_install || rows > 1);
            const bool progress = busy || show_result;
            SCOPED_TRACE(testing::Message() << "bits " << bits << " rows " << rows);
            EXPECT_EQ(child_of(w, "VersionBadge") != nullptr, versioned);
            EXPECT_EQ(child_of(w, "TitleCloseButton") != nullptr, !busy);
            EXPECT_EQ(child_of(w, "HomePage") != nullptr, home);
            EXPECT_EQ(child_of(w, "DirectoryPage") != nullptr, directory);
            EXPECT_EQ(child_of(w, "AgreementRow") != nullptr, agreement);
            EXPECT_EQ(child_of(w, "ProgressPage") != nullptr, progress);
            EXPECT_EQ(child_of(w, "ConfirmCancelButton") != nullptr, can_cancel);
            // Checks the expectations themselves, not the window: home, directory and progress
            // must exclude one another and leave no combination without a page.
            EXPECT_EQ(int(home) + int(directory) + int(progress), 1);
            ++combinations;
            settle();  // the replaced pages go now, not all at the end
        }
    }
    // 128 flag values times 4 row counts; a loop that ended early would show here.
    EXPECT_EQ(combinations, 512);
}

TEST(WindowFrame, EachShowingOfAPageIsBuiltAnew) {
    LoadedWindow w = load_window();
    // A QPointer turns null when its object is destroyed, so it can show that the old page is
    // really gone, where a plain pointer would dangle.
    QPointer<QQuickItem> first = child_of(w, "HomePage");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->property("window").value<QObject*>(), w.window.get());
    // The page area inside the one-pixel frame of a 600 x 450 window: 598 is 600 less both sides,
    // 278 is the frame plus the 277 pixel title area, and 278 + 171 ends at 449, one above the
    // bottom edge.
    EXPECT_EQ(scene_rect(first), QRectF(1, 278, 598, 171));
    w.set("busy", true);
    // A replaced page may still be waiting for its deferred delete; without this step the null
    // check below could run too early.
    settle();
    EXPECT_TRUE(first.isNull());
    w.set("busy", false);
    QQuickItem* second = child_of(w, "HomePage");
    // The first page is already known to be destroyed, so a page found here must be a new object.
    ASSERT_NE(second, nullptr);
    // Every page slot fills the page area.
    w.set("busy", true);
    EXPECT_EQ(scene_rect(child_of(w, "ProgressPage")), QRectF(1, 278, 598, 171));
    w.set("busy", false);
    w.set("custom_install", true);
    EXPECT_EQ(scene_rect(child_of(w, "DirectoryPage")), QRectF(1, 278, 598, 171));
    EXPECT_EQ(scene_rect(child_of(w, "AgreementRow")), QRectF(1, 278, 598, 171));
}

// Whether the engine has compiled this form of the module.
bool form_loaded(const LoadedWindow& w, const char* file) {
    const QUrl url(QStringLiteral("qrc:/qt/qml/VorpaUi/") + QString::fromUtf8(file));
    // Asks the engine's type loader what it already holds. The question does not load the form, so
    // it can be put before a page is shown without spoiling later checks. It relies on Qt's
    // private headers.
    return QQmlEnginePrivate::get(w.engine.get())->typeLoader.isTypeLoaded(url);
}

// Start-up compiles only what shows: a page, or the hint popup, is loaded when it first shows,
// with the window handed to it each time it is built.
TEST(WindowFrame, HiddenPagesAndTheHintPopupLoadWhenFirstShown) {
    LoadedWindow w = load_window();
    // With the flags at their defaults the home page and the agreement show at once, so their
    // forms are the ones expected to be loaded already.
    EXPECT_TRUE(form_loaded(w, "HomePage.qml"));
    EXPECT_TRUE(form_loaded(w, "AgreementRow.qml"));
    for (const char* hidden : {"DirectoryPage.qml", "ProgressPage.qml", "HintPopup.qml", "LineEdit.qml", "FolderPicker.qml"})
        EXPECT_FALSE(form_loaded(w, hidden)) << hidden;

    struct Showing {
        const char* property;
        const char* slot;
        const char* form;
    };
    for (const Showing& s : {Showing{"custom_install", "DirectoryPage", "DirectoryPage.qml"},
                             Showing{"busy", "ProgressPage", "ProgressPage.qml"}}) {
        SCOPED_TRACE(s.slot);
        // The second round builds the page again from a form that is already loaded. What it adds
        // is the check that a rebuilt page gets its window too, not just the first one.
        for (int showing = 0; showing < 2; ++showing) {
            w.set(s.property, true);
            QQuickItem* page = child_of(w, s.slot);
            ASSERT_NE(page, nullptr);
            EXPECT_TRUE(form_loaded(w, s.form));
            EXPECT_EQ(page->property("window").value<QObject*>(), w.window.get());
            w.set(s.property, false);
            // Lets the old page go before the slot is read, so that the next round starts from an
            // empty slot.
            settle();
            EXPECT_EQ(child_of(w, s.slot), nullptr);
        }
    }
    QQuickItem* home = child_of(w, "HomePage");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->property("window").value<QObject*>(), w.window.get());
    // The folder dialog's form (and Qt Quick's dialogs with it) only when browse is pressed.
    EXPECT_FALSE(form_loaded(w, "FolderPicker.qml"));

    // The function belongs to the QML window and has no C++ declaration, so it is called by name;
    // settle then runs whatever work it queued before the popup is looked up.
    QMetaObject::invokeMethod(w.window.get(), "show_agreement_hint");
    settle();
    EXPECT_TRUE(form_loaded(w, "HintPopup.qml"));
    QObject* popup = w.get("hint_popup_handle").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->property("window").value<QObject*>(), w.window.get());
}

TEST(WindowFrame, TitleAreaPageAreaAndBanner) {
    LoadedWindow w = load_window();
    EXPECT_EQ(scene_rect(w.item("header")), QRectF(1, 1, 598, 277));
    // rgb() reports full opacity on both sides, so this compares the colour channels and leaves
    // alpha out.
    EXPECT_EQ(w.item("header")->property("color").value<QColor>().rgb(), QColor(0xFF911C).rgb());
    EXPECT_EQ(scene_rect(w.item("page_area")), QRectF(1, 278, 598, 171));
    EXPECT_EQ(w.item("page_area")->property("color").value<QColor>().rgb(), QColor(0xFFFFFF).rgb());
    QQuickItem* banner = w.item("banner");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(scene_rect(banner), QRectF(1, 1, 598, 277));
    EXPECT_EQ(banner->property("status").toInt(), 1);  // Image.Ready: decoded with the window
    // The source is 899 x 399, a ratio of about 2.25, and it is stretched into 598 x 277, about
    // 2.16. The exact fit to the title area therefore depends on Stretch; a mode that keeps the
    // ratio would crop it or leave a gap.
    EXPECT_EQ(banner->property("sourceSize").toSize(), QSize(899, 399));
    EXPECT_EQ(banner->property("fillMode").toInt(), 0);  // Image.Stretch
}

TEST(WindowFrame, VersionBadgeEndsTwentyPixelsFromTheRightEdge) {
    LoadedWindow w = load_window();
    EXPECT_EQ(child_of(w, "VersionBadge"), nullptr);
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    QQuickItem* badge = child_of(w, "VersionBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->property("text").toString(), QStringLiteral("V0.1.1.0"));
    // Measured against the header rather than the scene, so the window's one-pixel frame does not
    // enter the numbers below.
    const QRectF in_header = badge->mapRectToItem(w.item("header"), QRectF(0, 0, badge->width(), badge->height()));
    EXPECT_GT(in_header.width(), 10);
    // The header is 598 wide, and 598 - 578 leaves the twenty pixels. The width itself depends on
    // the font, so it only gets a lower bound above.
    EXPECT_DOUBLE_EQ(in_header.right(), 578);
    EXPECT_DOUBLE_EQ(in_header.top(), 249);
    EXPECT_DOUBLE_EQ(in_header.height(), 14);
    EXPECT_EQ(badge->property("font").value<QFont>().pixelSize(), 11);
    EXPECT_EQ(badge->property("color").value<QColor>().rgb(), QColor(0xE6E6E6).rgb());

    // It lies below the drag area: a press on it starts a move.
    w.show();
    // The signals are declared in QML and have no C++ member pointer, so the spy takes them by
    // their signature in text form.
    QSignalSpy drag(w.window.get(), SIGNAL(drag_window()));
    QTest::mousePress(w.window.get(), Qt::LeftButton, Qt::NoModifier, centre(badge));
    EXPECT_EQ(drag.count(), 1);
}

TEST(WindowFrame, TitleButtonRowShrinksWhileBusy) {
    LoadedWindow w = load_window();
    QQuickItem* row = w.item("title_buttons");
    QQuickItem* minimise = w.item("minimize_button");
    ASSERT_NE(row, nullptr);
    ASSERT_NE(minimise, nullptr);
    QQuickItem* header = w.item("header");
    auto in_header = [&](QQuickItem* item) {
        return item->mapRectToItem(header, QRectF(0, 0, item->width(), item->height()));
    };
    // 530 + 58 ends at 588, ten pixels short of the header's right edge at 598. Two 26 pixel
    // buttons with a gap of 4 take 56 of the 58; the last 2 lie to the right of the close button.
    EXPECT_EQ(in_header(row), QRectF(530, 10, 58, 26));
    EXPECT_EQ(in_header(minimise), QRectF(530, 10, 26, 26));
    QQuickItem* close = child_of(w, "TitleCloseButton");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(in_header(close), QRectF(560, 10, 26, 26));
    EXPECT_EQ(close->property("text").toString(), QStringLiteral("关闭窗口"));
    EXPECT_EQ(close->property("variant").toInt(), 4);
    EXPECT_EQ(minimise->property("text").toString(), QStringLiteral("最小化"));
    EXPECT_TRUE(minimise->property("bar_glyph").toBool());

    w.set("busy", true);
    // The right end stays at 588 while the row shrinks to one button: 562 + 26. The minimise
    // button thus moves 32 pixels to the right, and its position must not be kept across a change
    // of busy.
    EXPECT_EQ(in_header(row), QRectF(562, 10, 26, 26));
    EXPECT_EQ(in_header(minimise), QRectF(562, 10, 26, 26));
    EXPECT_EQ(child_of(w, "TitleCloseButton"), nullptr);
}

TEST(WindowFrame, TitleAreaRaisesItsCallbacksAndLocksWhileTheCancelDialogIsOpen) {
    LoadedWindow w = load_window();
    w.show();
    QSignalSpy drag(w.window.get(), SIGNAL(drag_window()));
    QSignalSpy minimise(w.window.get(), SIGNAL(minimize_window()));
    QSignalSpy close(w.window.get(), SIGNAL(close_window()));
    // A point inside the title area, well to the left of the title buttons and above the version
    // badge, so a press here meets the drag area.
    const QPoint on_banner(100, 100);

    // The drag starts at the press of the left button, not at a click.
    QTest::mousePress(w.window.get(), Qt::LeftButton, Qt::NoModifier, on_banner);
    EXPECT_EQ(drag.count(), 1);
    QTest::mouseRelease(w.window.get(), Qt::LeftButton, Qt::NoModifier, on_banner);
    EXPECT_EQ(drag.count(), 1);
    QTest::mouseClick(w.window.get(), Qt::RightButton, Qt::NoModifier, on_banner);
    EXPECT_EQ(drag.count(), 1);

    // The buttons lie above the drag area.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, centre(w.item("minimize_button")));
    EXPECT_EQ(minimise.count(), 1);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, centre(child_of(w, "TitleCloseButton")));
    // The window only raises the signal and stays open, which the steps below depend on.
    EXPECT_EQ(close.count(), 1);
    // Still the one drag from the first press: the clicks on the two buttons did not reach the
    // drag area beneath them.
    EXPECT_EQ(drag.count(), 1);

    // While busy the drag area still works.
    w.set("busy", true);
    QTest::mousePress(w.window.get(), Qt::LeftButton, Qt::NoModifier, on_banner);
    QTest::mouseRelease(w.window.get(), Qt::LeftButton, Qt::NoModifier, on_banner);
    EXPECT_EQ(drag.count(), 2);
    w.set("busy", false);

    w.set("cancel_dialog_open", true);
    EXPECT_FALSE(w.item("drag_area")->property("enabled").toBool());
    EXPECT_FALSE(w.item("minimize_button")->isEnabled());
    EXPECT_FALSE(child_of(w, "TitleCloseButton")->isEnabled());
    // The spies are never cleared, so their counts run on through the whole test. After these
    // three clicks they must still stand at 2, 1 and 1, the values reached before the dialog
    // opened.
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, on_banner);
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, centre(w.item("minimize_button")));
    QTest::mouseClick(w.window.get(), Qt::LeftButton, Qt::NoModifier, centre(child_of(w, "TitleCloseButton")));
    EXPECT_EQ(drag.count(), 2);
    EXPECT_EQ(minimise.count(), 1);
    EXPECT_EQ(close.count(), 1);
}

TEST(WindowFrame, FocusHolderTakesFocusOnlyDuringAnUncancellableStep) {
    LoadedWindow w = load_window();
    // An item can gain active focus only in an active window, so the window has to be shown before
    // the focus checks at the end.
    w.show();
    QQuickItem* holder = w.item("focus_holder");
    ASSERT_NE(holder, nullptr);
    // An item of no size at the centre of the 600 x 450 window: it can hold focus but covers
    // nothing.
    EXPECT_EQ(scene_rect(holder), QRectF(300, 225, 0, 0));
    // Nothing is focused when the window opens.
    QQuickItem* focused = w.window->activeFocusItem();
    EXPECT_TRUE(focused == nullptr || focused == w.window->contentItem() ||
                focused->objectName() != QStringLiteral("BrandButtonFocus"));
    // Of the eight combinations only bits 1, busy alone, should enable the holder. Bits 3 adds
    // can_cancel and bits 5 adds the dialog, and either one is enough to disable it.
    for (int bits = 0; bits < 8; ++bits) {
        const bool busy = bits & 1, can_cancel = bits & 2, dialog = bits & 4;
        w.set("busy", busy);
        w.set("can_cancel", can_cancel);
        w.set("cancel_dialog_open", dialog);
        EXPECT_EQ(holder->isEnabled(), busy && !can_cancel && !dialog) << bits;
    }
    w.set("busy", true);
    w.set("can_cancel", false);
    w.set("cancel_dialog_open", false);
    holder->forceActiveFocus();
    EXPECT_TRUE(holder->hasActiveFocus());
    // Ending the busy state disables the holder. Asking for focus again shows that a disabled
    // holder not only loses focus but also cannot take it back.
    w.set("busy", false);
    holder->forceActiveFocus();
    EXPECT_FALSE(holder->hasActiveFocus());
}

TEST(WindowFrame, AssistiveTechnologySeesTheTitleButtonsBannerAndBadge) {
#if QT_CONFIG(accessibility)
    LoadedWindow w = load_window();
    // The badge exists only while there is a version, so this must come before the table below
    // looks it up.
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    w.show();
    // Normally the platform turns this on when an assistive client connects; here no client does.
    QAccessible::setActive(true);
    struct Expected { QQuickItem* item; QAccessible::Role role; QString name; };
    const Expected nodes[] = {
        {w.item("banner"), QAccessible::Graphic, QString()},
        {w.item("minimize_button"), QAccessible::Button, QStringLiteral("最小化")},
        {child_of(w, "TitleCloseButton"), QAccessible::Button, QStringLiteral("关闭窗口")},
        {child_of(w, "VersionBadge"), QAccessible::StaticText, QStringLiteral("V0.1.1.0")},
    };
    for (const Expected& e : nodes) {
        ASSERT_NE(e.item, nullptr);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(e.item);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), e.role) << e.name.toStdString();
        EXPECT_EQ(node->text(QAccessible::Name), e.name);
    }
    // The default action of the minimise button acts like a click.
    QSignalSpy minimise(w.window.get(), SIGNAL(minimize_window()));
    // Goes through the accessible action and sends no mouse event, so it covers a path the click
    // tests do not reach.
    QAccessible::queryAccessibleInterface(w.item("minimize_button"))
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(minimise.count(), 1);
    // Containers are not exposed.
    for (const char* name : {"header", "page_area", "drag_area", "title_buttons", "focus_holder"})
        EXPECT_EQ(QAccessible::queryAccessibleInterface(w.item(QString::fromUtf8(name))), nullptr) << name;
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

TEST(WindowPictures, BannerAndCrossHaveTheirForms) {
    QFile banner(QStringLiteral(":/qt/qml/VorpaUi/banner.jpg"));
    ASSERT_TRUE(banner.open(QIODevice::ReadOnly));
    const QByteArray jpeg = banner.readAll();
    // JFIF, an ICC profile, and a baseline frame (SOF0), never a progressive one (SOF2).
    EXPECT_TRUE(jpeg.startsWith(QByteArray("\xFF\xD8\xFF\xE0", 4)));
    // The name follows the two-byte start marker, the two-byte segment marker and a two-byte
    // length, hence offset 6. The sizes are given explicitly because a zero byte would otherwise
    // end the literal.
    EXPECT_EQ(jpeg.mid(6, 5), QByteArray("JFIF\0", 5));
    EXPECT_TRUE(jpeg.contains("ICC_PROFILE"));
    EXPECT_TRUE(jpeg.contains(QByteArray("\xFF\xC0", 2)));
    // Searching the whole file works for the compressed picture data, since there a 0xFF byte is
    // followed by a stuffed zero or a restart marker and cannot look like a frame marker.
    EXPECT_FALSE(jpeg.contains(QByteArray("\xFF\xC2", 2)));
    QImageReader banner_reader(QStringLiteral(":/qt/qml/VorpaUi/banner.jpg"));
    EXPECT_EQ(banner_reader.size(), QSize(899, 399));
    EXPECT_EQ(banner_reader.format(), "jpeg");

    QFile cross_file(QStringLiteral(":/qt/qml/VorpaUi/close.png"));
    ASSERT_TRUE(cross_file.open(QIODevice::ReadOnly));
    const QByteArray png = cross_file.readAll();
    // IHDR: 120 x 120, bit depth 8, colour type 6 (RGBA).
    ASSERT_GT(png.size(), 26);
    EXPECT_EQ(png.mid(12, 4), QByteArray("IHDR"));
    // Width and height are big-endian 32-bit numbers, and 0x78 is 120.
    EXPECT_EQ(png.mid(16, 8), QByteArray("\0\0\0\x78\0\0\0\x78", 8));
    EXPECT_EQ(png.at(24), 8);
    EXPECT_EQ(png.at(25), 6);
    const QImage cross(QStringLiteral(":/qt/qml/VorpaUi/close.png"));
    ASSERT_EQ(cross.size(), QSize(120, 120));
    EXPECT_EQ(qAlpha(cross.pixel(2, 60)), 0);    // transparent background
    EXPECT_EQ(cross.pixel(60, 60), qRgba(149, 149, 149, 255));  // the crossing
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 120; ++x) {
            const QRgb p = cross.pixel(x, y);
            // The colour of a fully transparent pixel cannot be seen, so it is left out.
            // Everywhere else the grey must be exact: smoothed edges may differ in alpha but not
            // in colour.
            if (qAlpha(p) != 0) {
                ASSERT_EQ(qRed(p), 149);
                ASSERT_EQ(qGreen(p), 149);
                ASSERT_EQ(qBlue(p), 149);
            }
        }
}

// Compares channel by channel and ignores alpha, which matters because the expected colours below
// are written without an alpha byte. With 0xFF911C and a tolerance of 4, green may lie between 141
// and 149; a tolerance of 0 demands an exact match.
bool near(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

TEST(WindowScreenshot, FrameColoursAtFixedPoints) {
    LoadedWindow w = load_window();
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    w.show();
    const QImage shot = w.window->grabWindow();
    // The size counts device pixels, so this also requires a scale factor of 1. At a factor of 2
    // the picture would be 1200 x 900 and the fixed points below would miss their targets.
    ASSERT_EQ(shot.size(), QSize(600, 450));
    // Saved before the colours are compared, so the picture is there to look at when one of them
    // is off.
    ASSERT_TRUE(shot.save(artifact_path(QStringLiteral("installer_window.png"))));

    struct Point { int x, y; QRgb colour; int tolerance; const char* what; };
    // The page points sit at the very corners: its last pixel is (1 + 598 - 1, 278 + 171 - 1), or
    // (598, 448), and (599, 449) is already frame. The minimise button's centre is (531 + 13, 11 +
    // 13), or (544, 24), so its two-pixel bar fills rows 23 and 24 and row 26 is clear of it.
    const Point points[] = {
        // One-pixel frame of the window colour on every side.
        {0, 0, 0xE0DCD7, 0, "frame top left"},
        {300, 0, 0xE0DCD7, 0, "frame top"},
        {599, 225, 0xE0DCD7, 0, "frame right"},
        {0, 300, 0xE0DCD7, 0, "frame left"},
        {300, 449, 0xE0DCD7, 0, "frame bottom"},
        {599, 449, 0xE0DCD7, 0, "frame bottom right"},
        // Title area where the banner is the plain title colour (a JPEG: near, not exact).
        {10, 10, 0xFF911C, 4, "title top left"},
        {60, 200, 0xFF911C, 4, "title left"},
        {150, 260, 0xFF911C, 4, "title bottom left"},
        {480, 40, 0xFF911C, 4, "title right of the sun"},
        // Page area.
        {1, 278, 0xFFFFFF, 0, "page top left"},
        {8, 290, 0xFFFFFF, 0, "page left"},
        {590, 290, 0xFFFFFF, 0, "page right"},
        {8, 445, 0xFFFFFF, 0, "page bottom left"},
        {598, 448, 0xFFFFFF, 0, "page bottom right"},
        // The minimise bar: white, 12 x 2, centred in its 26 x 26 button at (531, 11).
        {544, 23, 0xFFFFFF, 0, "minimise bar"},
        {544, 26, 0xFF911C, 8, "below the minimise bar"},
    };
    for (const Point& p : points)
        EXPECT_TRUE(near(shot.pixel(p.x, p.y), p.colour, p.tolerance))
            << p.what << ": " << std::hex << (shot.pixel(p.x, p.y) & 0xFFFFFF) << " at " << std::dec << p.x
            << "," << p.y;

    // The close cross is drawn white: its centre is white, its corners keep the title colour.
    const QPoint cross_centre(1 + 560 + 13, 1 + 10 + 13);
    // The point is (574, 24): the frame, the button's place in the header and half its 26 pixels.
    // A tolerance of 24 accepts channels from 231 up, far from the title colour's blue of 28.
    EXPECT_TRUE(near(shot.pixel(cross_centre), 0xFFFFFF, 24)) << std::hex << shot.pixel(cross_centre);
    // The badge text is light on the orange title area.
    int light = 0;
    // The badge's box in window coordinates: its top at 249 plus the frame gives rows 250 to 263,
    // and its right end at 578 plus the frame makes 578 the last column.
    for (int y = 250; y < 264; ++y)
        for (int x = 540; x < 579; ++x)
            if (near(shot.pixel(x, y), 0xE6E6E6, 40))
                ++light;
    // How many pixels count as light depends on the font and its smoothing, so only a low bound is
    // set. Plain title colour cannot add to it: its blue of 28 is far below the 190 that the
    // tolerance allows.
    EXPECT_GT(light, 10);
}

}  // namespace
