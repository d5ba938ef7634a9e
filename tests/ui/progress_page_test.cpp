// The progress page while a task runs: the bar with its fill and the sweep of the environment
// step, the percentage, the detail line, the title, and the cancel controls.
#include <gtest/gtest.h>

#include <QAnimationDriver>
#include <QJSValue>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "page_test_support.h"

namespace {

using namespace vorpa::ui::testing;

// Reads the live window back after properties are written, which is how each test here works: load
// a window, set the properties the shell would set, then compare items, colours and pixels. These
// lookups run afresh on every call, because a property change can remove the page and build it
// again, which would leave a kept pointer behind. Item positions are mostly taken relative to the
// page; in a screenshot the page's own corner lies at (1, 278), so the bar at (20, 20) is found at
// (21, 298).
QQuickItem* page(const LoadedWindow& w) { return slot_item(w, "ProgressPage"); }
QQuickItem* title(const LoadedWindow& w) { return named(w, QStringLiteral("progress_title")); }
QQuickItem* fill(const LoadedWindow& w) { return named(w, QStringLiteral("progress_fill")); }

// Puts the window into the state of a running, cancellable install, from which the tests then
// change single properties. The progress 0.625 has an exact binary form, so the fill's expected
// width, 558 × 0.625 = 348.75, can be compared without a tolerance.
void start_download(const LoadedWindow& w) {
    w.set("busy", true);
    w.set("can_cancel", true);
    w.set("action_label", QStringLiteral("安装"));
    w.set("progress_visible", true);
    w.set("progress", 0.625);
    w.set("status_text", QStringLiteral("正在下载 Vorpa 程序包"));
    w.set("progress_detail", QStringLiteral("12.5 MB / 20.0 MB，2.1 MB/s"));
}

// Drives the animation clock by hand, so that the sweep's position can be checked exactly.
class ManualAnimationClock : public QAnimationDriver {
public:
    // Installing the driver makes Qt's animations take their time from elapsed() below instead of
    // a real clock. Time starts at 0 and stands still between calls of advance_by.
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    void advance_by(qint64 ms) {
        // The time has to move before advance() is called, because the running animations read
        // elapsed() during that call. In the other order each step would show the position of the
        // step before.
        now_ += ms;
        advance();
    }
    qint64 elapsed() const override { return now_; }

private:
    qint64 now_ = 0;
};

// Checks one still state in full. The expected numbers build on each other from top to bottom: the
// bar ends at 20 + 14 = 34, the title row starts 8 lower at 42, and the detail line follows 8
// below that row.
TEST(ProgressPage, DownloadShowsBarPercentageAndDetail) {
    LoadedWindow w = load_window();
    w.show();
    start_download(w);
    ASSERT_NE(page(w), nullptr);
    QQuickItem* track = slot_item(w, "ProgressTrack");
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(rect_in(track, page(w)), QRectF(20, 20, 558, 14));
    EXPECT_EQ(colour_of(track), 0xFFF0E8DFu);
    EXPECT_EQ(track->property("radius").toDouble(), 2);
    // The fill is measured inside the track, so x and y are 0, and its width keeps the fraction
    // instead of snapping to a whole pixel.
    EXPECT_EQ(rect_in(fill(w), track), QRectF(0, 0, 348.75, 14));
    EXPECT_EQ(colour_of(fill(w)), 0xFF06B025u);
    EXPECT_EQ(fill(w)->property("radius").toDouble(), 2);

    QQuickItem* percent = slot_item(w, "ProgressPercentLabel");
    ASSERT_NE(percent, nullptr);
    // 0.625 gives 62.5, and the half rounds up to 63.
    EXPECT_EQ(text_of(percent), QStringLiteral("63%"));
    EXPECT_EQ(pixel_size_of(percent), 14);
    EXPECT_EQ(colour_of(percent), 0xFF39312Bu);
    const QRectF percent_rect = rect_in(percent, page(w));
    const QRectF title_rect = rect_in(title(w), page(w));
    // The title row starts 8 below the bar; the percentage stands at its right end.
    EXPECT_EQ(title_rect.topLeft(), QPointF(20, 42));
    EXPECT_EQ(percent_rect.top(), 42);
    EXPECT_EQ(percent_rect.right(), 578);
    // The label's width depends on the font, so it is held to a range: wide enough for its text,
    // but less than one pixel wider. That leaves room for rounding up to a whole pixel.
    EXPECT_GE(percent_rect.width(), percent->property("implicitWidth").toDouble());
    EXPECT_LT(percent_rect.width(), percent->property("implicitWidth").toDouble() + 1);
    // The title gets what the percentage and a gap of 12 leave of the row. A percentage 30 wide
    // would leave the title 558 - 12 - 30 = 516.
    EXPECT_EQ(title_rect.width(), 558 - 12 - percent_rect.width());
    EXPECT_EQ(text_of(title(w)), QStringLiteral("正在下载 Vorpa 程序包"));
    EXPECT_EQ(pixel_size_of(title(w)), 14);
    EXPECT_EQ(colour_of(title(w)), 0xFF39312Bu);

    QQuickItem* detail = slot_item(w, "ProgressDetailLine");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(text_of(detail), QStringLiteral("12.5 MB / 20.0 MB，2.1 MB/s"));
    EXPECT_EQ(pixel_size_of(detail), 12);
    EXPECT_EQ(colour_of(detail), 0xFF635A51u);
    const QRectF detail_rect = rect_in(detail, page(w));
    // The detail line hangs below the taller of the two cells, since a title that wraps reaches
    // further down than the percentage.
    EXPECT_EQ(detail_rect.topLeft(), QPointF(20, std::max(title_rect.bottom(), percent_rect.bottom()) + 8));
    EXPECT_EQ(detail_rect.width(), 558);
    // Wrap mode 0 is no wrapping. Together with no eliding and clipping switched on, a detail that
    // is too long is cut at the line's edge and cannot grow into a second line.
    EXPECT_EQ(detail->property("wrapMode").toInt(), 0);
    EXPECT_EQ(detail->property("elide").toInt(), Qt::ElideNone);
    EXPECT_TRUE(detail->clip());

    QQuickItem* cancel = slot_item(w, "CancelButton");
    ASSERT_NE(cancel, nullptr);
    // The button's right edge, 484 + 94 = 578, lines up with the end of the bar.
    EXPECT_EQ(rect_in(cancel, page(w)), QRectF(484, 117, 94, 34));
    EXPECT_EQ(text_of(cancel), QStringLiteral("取消"));
    EXPECT_EQ(cancel->property("variant").toInt(), 1);
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_NE(slot_item(w, "ProgressPagePart"), nullptr);
    // Controls that belong to a result, to a step that cannot be cancelled or to the environment
    // step must not exist at all here; a hidden item would fail this check too.
    for (const char* absent : {"ResultScrollArea", "ViewLogButton", "CancelBlockedNote", "BackButton", "RetryButton",
                               "CloseResultButton", "ProgressTrackPart"})
        EXPECT_EQ(slot_item(w, absent), nullptr) << absent;

    // The detail line goes with an empty detail; the bar stays.
    w.set("progress_detail", QString());
    EXPECT_EQ(slot_item(w, "ProgressDetailLine"), nullptr);
    EXPECT_NE(slot_item(w, "ProgressTrack"), nullptr);
}

// The text and the fill follow different rules: the percentage shows values outside 0 to 1 as they
// are, while the fill stays between 0 and the track's 558. A progress of 1.5 therefore reads 150%
// over a full bar, where an unclamped fill would be 837 wide.
TEST(ProgressPage, PercentageRoundsInSinglePrecisionAndTheFillIsClamped) {
    LoadedWindow w = load_window();
    w.show();
    start_download(w);
    struct Case { double progress; const char* percent; double fill; };
    // The small negative values pin down the rounding near zero: -0.006 becomes -0.6 and reads
    // -1%, while -0.004 becomes -0.4 and must read 0%, without a minus sign.
    const Case cases[] = {
        {0.0, "0%", 0},
        {0.625, "63%", 348.75},
        {1.0, "100%", 558},
        {0.5, "50%", 279},
        // 0.285 is 28.499999999999996 when multiplied in double precision, but 28.5 in single
        // precision, which rounds away from zero.
        {0.285, "29%", 159.03},
        {0.994, "99%", 554.652},
        {0.995, "100%", 555.21},
        {-0.006, "-1%", 0},
        {-0.004, "0%", 0},
        {1.5, "150%", 558},
        {-3, "-300%", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.progress);
        w.set("progress", c.progress);
        EXPECT_EQ(text_of(slot_item(w, "ProgressPercentLabel")), QString::fromUtf8(c.percent));
        lay_out(fill(w));
        // The tolerance is for products such as 0.285 × 558, whose factors have no exact binary
        // form.
        EXPECT_NEAR(fill(w)->width(), c.fill, 1e-6);
    }
    // Every thousandth from -0.1 to 1.1 against the same rule computed here.
    QQuickItem* percent = slot_item(w, "ProgressPercentLabel");
    // Covers 1201 values, both ends included. The label is looked up once before the loop, which
    // relies on the item surviving a change of progress.
    for (int i = -100; i <= 1100; ++i) {
        const double progress = i / 1000.0;
        w.set("progress", progress);
        // The conversion to float has to come before the multiplication. Multiplying as double
        // first would give 28 for 0.285 where the page shows 29.
        const float scaled = float(progress) * 100.0f;
        const long rounded = std::lround(scaled);  // halves away from zero
        // An assertion that stops at the first mismatch keeps a wrong rounding rule from reporting
        // hundreds of failures.
        ASSERT_EQ(text_of(percent), QString::number(rounded) + QStringLiteral("%")) << progress;
    }
    // A progress that is not a number has to leave the bar empty. The comparison below also
    // catches a width that is itself not a number, because such a value equals nothing.
    w.set("progress", std::nan(""));
    lay_out(fill(w));
    EXPECT_EQ(fill(w)->width(), 0);
}

// Follows the sweep through its cycle: it runs from 65 left of the fill, just out of view, to the
// fill's right end in 1800 ms and starts again. Positions are compared with earlier readings
// instead of fixed values, so the test does not depend on where the first frame falls.
TEST(ProgressPage, EnvironmentStepSweepsOnTheAnimationClock) {
    LoadedWindow w = load_window();
    w.show();
    start_download(w);
    w.set("can_cancel", false);
    EXPECT_EQ(slot_item(w, "ProgressTrackPart"), nullptr);
    // The clock must be in place before environment_step brings up the sweep, so that the
    // animation runs on it from the start. As it is declared after the window, it is also
    // uninstalled before the window is destroyed.
    ManualAnimationClock clock;
    w.set("environment_step", true);
    QQuickItem* sweep = slot_item(w, "ProgressTrackPart");
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(sweep->width(), 65);
    EXPECT_EQ(sweep->height(), 14);
    EXPECT_EQ(rect_in(sweep, fill(w)).y(), 0);
    // Its gradient: transparent white at both ends, white at alpha 0x55 in the middle.
    QObject* gradient = sweep->property("gradient").value<QJSValue>().toQObject();
    ASSERT_NE(gradient, nullptr);
    EXPECT_EQ(gradient->property("orientation").toInt(), Qt::Horizontal);

    // This period is a distance, not a time: the fill's width plus the sweep's own, 413.75 pixels
    // for one run.
    const double period = 348.75 + 65;
    auto x_now = [&] { return rect_in(sweep, fill(w)).x(); };
    clock.advance_by(16);
    const double x0 = x_now();
    EXPECT_GE(x0, -65);
    EXPECT_LE(x0, 348.75);
    clock.advance_by(450);
    const double x1 = x_now();
    // 450 ms is a quarter of a run, or 103.44 pixels. Adding the period and taking the remainder
    // covers a restart in between: from 300 the sweep goes on to -10.31, the difference is
    // -310.31, and adding 413.75 gives 103.44 again.
    EXPECT_NEAR(std::fmod(x1 - x0 + period, period), period / 4, 0.5);
    // 450 + 1350 makes one whole run of 1800 ms, so the sweep is back where it was first read.
    clock.advance_by(1350);
    EXPECT_NEAR(x_now(), x0, 0.5);
    // The width of the fill counts at once.
    w.set("progress", 0.25);
    clock.advance_by(900);
    const double x2 = x_now();
    // At progress 0.25 the fill is 139.5 wide and a run is only 204.5 long. It still takes 1800
    // ms, so 900 ms covers half of it.
    const double short_period = 139.5 + 65;
    EXPECT_GE(x2, -65);
    EXPECT_LE(x2, 139.5);
    clock.advance_by(900);
    EXPECT_NEAR(std::fmod(x_now() - x2 + short_period, short_period), short_period / 2, 0.5);

    // Where the sweep lies, the fill is lightened by white at up to 0x55; left of it, plain.
    w.set("progress", 1.0);
    // Put the sweep's left edge at 200: the phase is (200 + 65) / (558 + 65) of the period.
    const double now = x_now();
    const double wanted = 200;
    const double long_period = 558 + 65;
    // Turns the distance still to go into milliseconds, wrapping forward when the sweep is already
    // past the target. From 511.5 the way to 200 is 311.5 of 623, which is half a run or 900 ms.
    // One millisecond moves the sweep about 0.35 pixels, so rounding the step stays well inside
    // the tolerance of 1.
    const qint64 step = qint64(std::llround(std::fmod(wanted - now + long_period, long_period) / long_period * 1800));
    clock.advance_by(step);
    const double left = x_now();
    ASSERT_NEAR(left, 200, 1.0);
    QImage shot = screenshot(w, QStringLiteral("progress_page_environment_step.png"));
    // The page's top at 278, the bar 20 below it and half the bar's height give row 305, the
    // middle of the bar.
    const int y = 278 + 20 + 7;
    // The page's left edge, the bar's margin and the sweep's position lead to its left edge; 32
    // more is about half of its 65. With the sweep at 200 this is column 253.
    const int middle = 1 + 20 + int(std::lround(left)) + 32;
    // 0x55 is 85 of 255, a third of the way to white: the green's red part rises from 6 to about
    // 89. The tolerance allows for the peak lying between two pixels.
    EXPECT_TRUE(pixel_is(shot, middle, y, blend(0xFFFFFF, 0x55, 0x06B025), 6));
    EXPECT_TRUE(pixel_is(shot, 1 + 20 + int(left) - 20, y, 0x06B025));
    // 85 is the sweep's width plus 20, so this sample mirrors the one 20 pixels to the left of it.
    EXPECT_TRUE(pixel_is(shot, 1 + 20 + int(left) + 85, y, 0x06B025));

    // Off again: the sweep goes.
    w.set("environment_step", false);
    EXPECT_EQ(slot_item(w, "ProgressTrackPart"), nullptr);
    // No bar, no sweep.
    w.set("environment_step", true);
    w.set("progress_visible", false);
    EXPECT_EQ(slot_item(w, "ProgressTrack"), nullptr);
}

// Moves one window through the states that decide about the note: it shows while the running step
// cannot be cancelled, and it goes when progress reaches 1 or a cancel is under way.
TEST(ProgressPage, UncancellableStepShowsTheNoteBesideADisabledButton) {
    LoadedWindow w = load_window();
    w.show();
    start_download(w);
    w.set("can_cancel", false);
    QQuickItem* note = slot_item(w, "CancelBlockedNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(text_of(note), QStringLiteral("当前步骤暂不可取消，请稍候"));
    EXPECT_EQ(pixel_size_of(note), 12);
    EXPECT_EQ(colour_of(note), 0xFF635A51u);
    EXPECT_EQ(note->property("verticalAlignment").toInt(), Qt::AlignVCenter);
    QQuickItem* cancel = slot_item(w, "CancelButton");
    EXPECT_FALSE(cancel->isEnabled());
    const QRectF note_rect = rect_in(note, page(w));
    EXPECT_EQ(note_rect.top(), 117);
    // The note is as tall as the button and centres its smaller text vertically, which puts both
    // texts on one level. It ends 12 before the button's left edge at 484.
    EXPECT_EQ(note_rect.height(), 34);
    EXPECT_EQ(note_rect.right(), 484 - 12);
    EXPECT_GE(note_rect.width(), note->property("implicitWidth").toDouble());
    EXPECT_LT(note_rect.width(), note->property("implicitWidth").toDouble() + 1);
#if QT_CONFIG(accessibility)
    QAccessibleInterface* node = accessible(note);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->role(), QAccessible::StaticText);
    EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("当前步骤暂不可取消，请稍候"));
#endif
    QImage shot = screenshot(w, QStringLiteral("progress_page_uncancellable.png"));
    EXPECT_GT(count_dark(shot, scene_rect(note).toRect(), 200), 30);

    // The product is up (progress 1): no note.
    w.set("progress", 1.0);
    EXPECT_EQ(slot_item(w, "CancelBlockedNote"), nullptr);
    EXPECT_EQ(text_of(slot_item(w, "ProgressPercentLabel")), QStringLiteral("100%"));
    // Progress has to leave 1 again first. Otherwise the note would be missing for that reason and
    // the check for cancelling would prove nothing.
    w.set("progress", 0.5);
    // A cancel under way: no note, the button reads so and stays disabled.
    w.set("cancelling", true);
    w.set("status_text", QStringLiteral("正在取消"));
    EXPECT_EQ(slot_item(w, "CancelBlockedNote"), nullptr);
    EXPECT_EQ(text_of(slot_item(w, "CancelButton")), QStringLiteral("正在取消"));
    EXPECT_FALSE(slot_item(w, "CancelButton")->isEnabled());
    EXPECT_EQ(text_of(title(w)), QStringLiteral("正在取消"));
}

TEST(ProgressPage, OpenAndUninstallRunWithoutABar) {
    LoadedWindow w = load_window();
    w.show();
    w.set("busy", true);
    w.set("can_cancel", true);
    // A detail and the environment step are set on purpose: without progress_visible neither may
    // bring up any part of the bar.
    w.set("progress_detail", QStringLiteral("不显示"));
    w.set("environment_step", true);
    w.set("status_text", QStringLiteral("正在打开 Vorpa……"));
    for (const char* absent : {"ProgressTrack", "ProgressPercentLabel", "ProgressDetailLine"})
        EXPECT_EQ(slot_item(w, absent), nullptr) << absent;
    // Without a bar the title moves up to the bar's place at 20, and without a percentage it gets
    // the whole width of 558.
    EXPECT_EQ(rect_in(title(w), page(w)), QRectF(20, 20, 558, title(w)->property("implicitHeight").toDouble()));
    EXPECT_EQ(rect_in(slot_item(w, "CancelButton"), page(w)), QRectF(484, 117, 94, 34));
    // The task ends: the running task's controls go at once.
    w.set("progress_visible", true);
    EXPECT_NE(slot_item(w, "ProgressTrack"), nullptr);
    // Only busy is taken back; progress_visible and can_cancel stay true. The controls therefore
    // have to depend on busy as well.
    w.set("busy", false);
    w.set("failed", true);
    for (const char* absent : {"ProgressTrack", "ProgressPercentLabel", "ProgressDetailLine", "CancelButton", "CancelBlockedNote"})
        EXPECT_EQ(slot_item(w, absent), nullptr) << absent;
}

// The table fixes an order of precedence for the title: a restart notice wins over the others, and
// cancelled wins over failed. The colour depends on failed alone, so a task that is both cancelled
// and failed reads as cancelled in the failure colour.
TEST(ProgressPage, TitleRulesAndColour) {
    LoadedWindow w = load_window();
    w.show();
    w.set("status_text", QStringLiteral("状态"));
    struct Case { bool failed, cancelled, uninstalled; const char* notice; const char* title; QRgb colour; };
    const Case cases[] = {
        {true, false, false, "", "操作未完成", 0xFF9C2C1B},
        {false, true, false, "", "已取消", 0xFF39312B},
        {true, true, false, "", "已取消", 0xFF9C2C1B},
        {false, false, true, "", "卸载完成", 0xFF39312B},
        {false, false, true, "需要重启电脑", "需要重启电脑", 0xFF39312B},
        {true, false, false, "电脑正在重启", "电脑正在重启", 0xFF9C2C1B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // All four inputs are written for each case, so nothing is left over from the case before.
        w.set("failed", c.failed);
        w.set("cancelled", c.cancelled);
        w.set("uninstalled", c.uninstalled);
        w.set("restart_notice", QString::fromUtf8(c.notice));
        ASSERT_NE(page(w), nullptr);
        EXPECT_EQ(text_of(title(w)), QString::fromUtf8(c.title));
        EXPECT_EQ(colour_of(title(w)), c.colour);
    }
    w.set("failed", false);
    w.set("cancelled", false);
    w.set("uninstalled", false);
    w.set("restart_notice", QString());
    // With the results cleared, busy is what keeps the page up. The title then shows status_text
    // as it is, even when it is empty.
    w.set("busy", true);
    EXPECT_EQ(text_of(title(w)), QStringLiteral("状态"));
    w.set("status_text", QString());
    EXPECT_EQ(text_of(title(w)), QString());
}

TEST(ProgressPage, LongTitleWrapsAndPushesTheCellsDown) {
    LoadedWindow w = load_window();
    w.show();
    start_download(w);
    const double one_line = rect_in(title(w), page(w)).height();
    const QRectF detail_before = rect_in(slot_item(w, "ProgressDetailLine"), page(w));
    w.set("status_text", QStringLiteral("正在核对 ZIP 和每个程序文件，").repeated(3));
    lay_out(title(w));
    EXPECT_EQ(title(w)->property("lineCount").toInt(), 2);
    const QRectF title_rect = rect_in(title(w), page(w));
    // Comparing with one and a half times the single line proves a second line without fixing the
    // font's line height.
    EXPECT_GT(title_rect.height(), one_line * 1.5);
    // The percentage stays on the first line of the title instead of being centred against both.
    EXPECT_EQ(rect_in(slot_item(w, "ProgressPercentLabel"), page(w)).top(), 42);
    EXPECT_GT(rect_in(slot_item(w, "ProgressDetailLine"), page(w)).top(), detail_before.top());
    // Without the detail line the cells still fit: the buttons keep their place.
    w.set("progress_detail", QString());
    EXPECT_EQ(rect_in(slot_item(w, "CancelButton"), page(w)).top(), 117);
}

TEST(ProgressPage, AssistiveTechnologyReadsTheTexts) {
#if QT_CONFIG(accessibility)
    LoadedWindow w = load_window();
    w.show();
    start_download(w);
    struct Node { QQuickItem* item; QString name; };
    for (const Node& n : {Node{title(w), QStringLiteral("正在下载 Vorpa 程序包")},
                          Node{slot_item(w, "ProgressPercentLabel"), QStringLiteral("63%")},
                          Node{slot_item(w, "ProgressDetailLine"), QStringLiteral("12.5 MB / 20.0 MB，2.1 MB/s")}}) {
        QAccessibleInterface* node = accessible(n.item);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role(), QAccessible::StaticText);
        EXPECT_EQ(node->text(QAccessible::Name), n.name);
    }
    // The track and the fill are only drawing, so they offer nothing to a screen reader; the
    // percentage carries the same information as text.
    for (const char* hidden : {"progress_track", "progress_fill"})
        EXPECT_EQ(accessible(named(w, QString::fromUtf8(hidden))), nullptr) << hidden;
    EXPECT_EQ(accessible(slot_item(w, "ProgressPagePart")), nullptr);
#else
    GTEST_SKIP() << kNoAccessibility;
#endif
}

TEST(ProgressPage, ScreenshotDuringTheDownload) {
    LoadedWindow w = load_window();
    w.set("setup_version", QStringLiteral("0.1.1.0"));
    w.show();
    start_download(w);
    QImage shot = screenshot(w, QStringLiteral("progress_page_download.png"));
    // The bar spans (21, 298)-(579, 312): green up to 21 + 348.75, the track after it.
    EXPECT_TRUE(pixel_is(shot, 30, 305, 0x06B025));
    // The fill ends at 21 + 348.75 = 369.75. The samples at 365 and 375 keep clear of the mixed
    // column at that edge.
    EXPECT_TRUE(pixel_is(shot, 365, 305, 0x06B025));
    EXPECT_TRUE(pixel_is(shot, 375, 305, 0xF0E8DF));
    EXPECT_TRUE(pixel_is(shot, 570, 305, 0xF0E8DF));
    // Rows 296 and 313 lie just above and just below the bar, so a bar that is too tall or
    // misplaced shows up here.
    EXPECT_TRUE(pixel_is(shot, 300, 296, 0xFFFFFF));
    EXPECT_TRUE(pixel_is(shot, 300, 313, 0xFFFFFF));
    // The cancel button's warm grey body at (485, 395)-(579, 429).
    EXPECT_TRUE(pixel_is(shot, 490, 400, 0xF5F2EF));
    // Title and percentage in dark text on the row below the bar.
    EXPECT_GT(count_dark(shot, QRect(21, 320, 150, 20), 128), 30);
    EXPECT_GT(count_dark(shot, QRect(545, 320, 34, 20), 128), 15);
    // While busy the minimise button has moved right: the title colour where its bar was.
    EXPECT_TRUE(pixel_is(shot, 544, 23, 0xFF911C, 12));
}

}  // namespace
