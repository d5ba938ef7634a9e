// The window's public properties and callbacks: defaults, writes, change notification, the two
// computed flags and the three callbacks the window answers itself.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <QSignalSpy>
#include <QStringList>

#include "ui_test_support.h"

namespace {

using vorpa::ui::testing::load_window;
using vorpa::ui::testing::LoadedWindow;
using vorpa::ui::testing::settle;

// One row of the round-trip test. The name is looked up in the window's meta-object, initial must
// match what a freshly loaded window reports, and written has to differ from initial, because the
// test expects one notification for the write and another for writing initial back.
struct PropertyCase {
    const char* name;
    QVariant initial;
    QVariant written;
};

// The type inside each QVariant matters: 0.0 makes progress compare as a double and 0 makes
// selected_install compare as an int. A new writable property is tested only once it has a row
// here. The computed flags are absent because the round trip writes to each row.
std::vector<PropertyCase> writable_properties() {
    return {
        {"action_label", QString(), QStringLiteral("安装")},
        {"agreement_accepted", false, true},
        {"busy", false, true},
        {"can_cancel", false, true},
        {"cancel_dialog_open", false, true},
        {"cancelled", false, true},
        {"cancelling", false, true},
        {"install_dir", QString(), QStringLiteral("D:\\程序\\Vorpa")},
        {"custom_install", false, true},
        {"failed", false, true},
        {"existing_installs", QStringList(), QStringList{QStringLiteral("C:\\A"), QStringLiteral("D:\\柏舟")}},
        {"selected_install", 0, 2},
        {"hint_url", QString(), QStringLiteral("https://example.test/a?file=privacy")},
        {"app_installed", false, true},
        {"target_dir", QString(), QStringLiteral("C:\\Users\\u\\AppData\\Local\\Programs\\Vorpa")},
        {"installed_version", QString(), QStringLiteral("1.2.3")},
        {"progress", 0.0, 0.625},
        {"progress_detail", QString(), QStringLiteral("1.0 MB / 20.0 MB")},
        {"environment_step", false, true},
        {"restart_notice", QString(), QStringLiteral("需要重启电脑")},
        {"setup_version", QString(), QStringLiteral("0.1.1.0")},
        {"progress_visible", false, true},
        {"status_text", QString(), QStringLiteral("正在准备")},
        {"uninstalled", false, true},
        {"maintenance", false, true},
    };
}

// Looks the property up by name at run time. An unknown name gives index -1, recorded as a
// non-fatal failure because a function that returns a value cannot use ASSERT. The invalid
// QMetaProperty returned then has no notify signal, so the callers' own checks fail as well.
QMetaProperty meta_property(const LoadedWindow& w, const char* name) {
    const QMetaObject* meta = w.window->metaObject();
    const int index = meta->indexOfProperty(name);
    EXPECT_GE(index, 0) << name;
    return meta->property(index);
}

// Both sides of a comparison go through this, so a list held in some other wrapper type still
// equals the QStringList in the table. Strings are excluded because a QString also converts to a
// list, of one element.
QVariant as_comparable(const QVariant& value) {
    // A list property reads back as a list of strings; compare it as one.
    if (value.canConvert<QStringList>() && value.typeId() != QMetaType::QString &&
        value.typeId() != QMetaType::Bool && value.typeId() != QMetaType::Int &&
        value.typeId() != QMetaType::Double)
        return value.toStringList();
    return value;
}

TEST(InstallerWindowInterface, EveryPropertyStartsAtItsDefaultRoundTripsAndNotifies) {
    LoadedWindow w = load_window();
    for (const PropertyCase& c : writable_properties()) {
        SCOPED_TRACE(c.name);
        QMetaProperty property = meta_property(w, c.name);
        // Leaves the whole test, not just this row: without a notify signal the spy below would
        // have nothing to watch.
        ASSERT_TRUE(property.hasNotifySignal());
        EXPECT_EQ(as_comparable(w.get(c.name)), as_comparable(c.initial));
        // Created after the default is read and before the first write, so it counts this row's
        // changes alone.
        QSignalSpy spy(w.window.get(), property.notifySignal());
        w.set(c.name, c.written);
        EXPECT_EQ(as_comparable(w.get(c.name)), as_comparable(c.written));
        EXPECT_EQ(spy.count(), 1);
        // Writing the default back tests the opposite direction and also leaves the shared window
        // as the next row expects it.
        w.set(c.name, c.initial);
        EXPECT_EQ(as_comparable(w.get(c.name)), as_comparable(c.initial));
        EXPECT_EQ(spy.count(), 2);
    }
}

// Both flags are derived from other properties, so they must have no setter but still need a
// notify signal for bindings to follow them. In a fresh window their inputs hold defaults, which
// makes both false.
TEST(InstallerWindowInterface, ComputedFlagsCannotBeWritten) {
    LoadedWindow w = load_window();
    for (const char* name : {"show_result", "registration_missing"}) {
        SCOPED_TRACE(name);
        QMetaProperty property = meta_property(w, name);
        EXPECT_FALSE(property.isWritable());
        EXPECT_TRUE(property.hasNotifySignal());
        EXPECT_FALSE(w.get(name).toBool());
    }
}

// The flag must be the logical or of failed, cancelled, a non-empty restart_notice and
// uninstalled. The loop covers all 16 combinations on one window, so it also checks that the flag
// follows changes from one combination to the next.
TEST(InstallerWindowInterface, ShowResultFollowsItsFourInputs) {
    LoadedWindow w = load_window();
    QSignalSpy spy(w.window.get(), meta_property(w, "show_result").notifySignal());
    for (int bits = 0; bits < 16; ++bits) {
        // Each bit switches one input. For bits = 6 (binary 0110) cancelled and the notice are on
        // while failed and uninstalled are off, so the flag must be true. Only bits = 0 expects
        // false.
        const bool failed = bits & 1, cancelled = bits & 2, notice = bits & 4, uninstalled = bits & 8;
        w.set("failed", failed);
        w.set("cancelled", cancelled);
        w.set("restart_notice", notice ? QStringLiteral("电脑正在重启") : QString());
        w.set("uninstalled", uninstalled);
        // Checked after all four writes, since between them the inputs are a mix of the previous
        // combination and the new one.
        EXPECT_EQ(w.get("show_result").toBool(), failed || cancelled || notice || uninstalled) << bits;
    }
    // A restart notice alone shows the result; clearing all four inputs hides it again.
    w.set("failed", false);
    w.set("cancelled", false);
    w.set("uninstalled", false);
    // The loop ended with all four inputs on (bits = 15). With the other three cleared, this text
    // is the only thing that can keep the flag true.
    w.set("restart_notice", QStringLiteral("需要重启电脑"));
    EXPECT_TRUE(w.get("show_result").toBool());
    w.set("restart_notice", QString());
    EXPECT_FALSE(w.get("show_result").toBool());
    EXPECT_GT(spy.count(), 0);
}

// The flag holds while maintenance is true and target_dir is empty. Changing one input at a time
// shows that each of them can both raise and drop it.
TEST(InstallerWindowInterface, RegistrationMissingOnlyOnTheMaintenancePageWithoutDirectory) {
    LoadedWindow w = load_window();
    QSignalSpy spy(w.window.get(), meta_property(w, "registration_missing").notifySignal());
    EXPECT_FALSE(w.get("registration_missing").toBool());  // not maintenance, empty target_dir
    w.set("maintenance", true);
    EXPECT_TRUE(w.get("registration_missing").toBool());
    w.set("target_dir", QStringLiteral("C:\\Vorpa"));
    EXPECT_FALSE(w.get("registration_missing").toBool());
    w.set("target_dir", QString());
    EXPECT_TRUE(w.get("registration_missing").toBool());
    w.set("maintenance", false);
    EXPECT_FALSE(w.get("registration_missing").toBool());
    // Each of the four writes flips the flag once: true, false, true, false. A different count
    // would mean a missed change or a notification without one.
    EXPECT_EQ(spy.count(), 4);
}

// Compares full signatures, parameter types included, so a changed argument fails here just as a
// renamed callback does. The strings must be in Qt's normalized form, without spaces, for
// indexOfSignal to find them. No callback is raised in this test.
TEST(InstallerWindowInterface, CallbacksCarryTheirArguments) {
    LoadedWindow w = load_window();
    const QMetaObject* meta = w.window->metaObject();
    const char* signatures[] = {
        "confirm_action()", "browse_install_dir()", "close_window()", "cancel_task()",
        "drag_window()", "minimize_window()", "open_agreement(int)", "open_app()",
        "retry_task()", "view_log()", "select_existing_install(int)", "request_cancel()",
        "show_agreement_hint()", "show_link_hint(QString)",
    };
    for (const char* signature : signatures) {
        const int index = meta->indexOfSignal(signature);
        ASSERT_GE(index, 0) << signature;
        EXPECT_EQ(meta->method(index).methodType(), QMetaMethod::Signal);
    }
}

// Equal minimum and maximum sizes keep the window from being resized. It must still be hidden
// after loading, which is why tests that need it on screen call show() first.
TEST(InstallerWindowInterface, WindowIsFixedFramelessAndTitled) {
    LoadedWindow w = load_window();
    EXPECT_EQ(w.window->size(), QSize(600, 450));
    EXPECT_EQ(w.window->minimumSize(), QSize(600, 450));
    EXPECT_EQ(w.window->maximumSize(), QSize(600, 450));
    EXPECT_TRUE(w.window->flags() & Qt::FramelessWindowHint);
    EXPECT_EQ(w.window->title(), QStringLiteral("柏舟AI 安装与维护"));
    EXPECT_EQ(w.window->color(), QColor(0xE0, 0xDC, 0xD7));
    EXPECT_FALSE(w.window->isVisible());
}

// request_cancel may only open the dialog. The cancel_task spy covers all three requests, so its
// zero count at the end shows that none of them cancels the task directly.
TEST(InstallerWindowInterface, RequestCancelOpensTheDialogOnlyWhileCancellable) {
    LoadedWindow w = load_window();
    QSignalSpy cancel_task(w.window.get(), SIGNAL(cancel_task()));
    // can_cancel still has its default of false, so this request must be ignored.
    QMetaObject::invokeMethod(w.window.get(), "request_cancel");
    EXPECT_FALSE(w.get("cancel_dialog_open").toBool());

    w.set("can_cancel", true);
    QMetaObject::invokeMethod(w.window.get(), "request_cancel");
    EXPECT_TRUE(w.get("cancel_dialog_open").toBool());

    // Already open: a second request changes nothing.
    QSignalSpy changed(w.window.get(), SIGNAL(cancel_dialog_openChanged()));
    QMetaObject::invokeMethod(w.window.get(), "request_cancel");
    EXPECT_TRUE(w.get("cancel_dialog_open").toBool());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(cancel_task.count(), 0);
}

// Counts the objects named HintPopup under the content item. settle() comes first so that queued
// work is done before counting. Either property is enough, so an object that is visible but not
// reported as opened counts too.
int open_hint_popups(const LoadedWindow& w) {
    settle();
    int open = 0;
    for (QObject* object : w.window->contentItem()->findChildren<QObject*>(QStringLiteral("HintPopup")))
        if (object->property("opened").toBool() || object->property("visible").toBool())
            ++open;
    return open;
}

// The second hint must take the place of the first instead of stacking on it, hence a count of one
// after both calls.
TEST(InstallerWindowInterface, LinkHintTwiceLeavesOnePopupWithTheSecondAddress) {
    LoadedWindow w = load_window();
    w.show();
    QMetaObject::invokeMethod(w.window.get(), "show_link_hint", Q_ARG(QString, QStringLiteral("https://a.test/1")));
    EXPECT_EQ(open_hint_popups(w), 1);
    QMetaObject::invokeMethod(w.window.get(), "show_link_hint", Q_ARG(QString, QStringLiteral("https://a.test/2")));
    EXPECT_EQ(open_hint_popups(w), 1);
    EXPECT_EQ(w.get("hint_url").toString(), QStringLiteral("https://a.test/2"));
    QObject* popup = w.get("hint_popup_handle").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->property("width").toReal(), 460.0);
    // Centred in the 600 wide window: (600 - 460) / 2 = 70.
    EXPECT_EQ(popup->property("x").toReal(), 70.0);
    EXPECT_EQ(popup->property("y").toReal(), 133.0);
}

// Switching from one kind of hint to the other must drop the old address, since the agreement hint
// has none. The width of 320 instead of 460 shows that the handle refers to the new popup.
TEST(InstallerWindowInterface, AgreementHintAfterLinkHintLeavesOnePopupAndEmptiesTheAddress) {
    LoadedWindow w = load_window();
    w.show();
    QMetaObject::invokeMethod(w.window.get(), "show_link_hint", Q_ARG(QString, QStringLiteral("https://a.test/1")));
    QMetaObject::invokeMethod(w.window.get(), "show_agreement_hint");
    EXPECT_EQ(open_hint_popups(w), 1);
    EXPECT_EQ(w.get("hint_url").toString(), QString());
    QObject* popup = w.get("hint_popup_handle").value<QObject*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->property("width").toReal(), 320.0);
    // Centred like the wider hint: (600 - 320) / 2 = 140.
    EXPECT_EQ(popup->property("x").toReal(), 140.0);
    EXPECT_EQ(popup->property("y").toReal(), 152.0);

    // Closing through the remembered handle forgets it; closing again does nothing.
    QMetaObject::invokeMethod(w.window.get(), "close_hint_popup");
    EXPECT_EQ(open_hint_popups(w), 0);
    EXPECT_FALSE(w.get("hint_popup_handle").value<QObject*>());
    QMetaObject::invokeMethod(w.window.get(), "close_hint_popup");
    EXPECT_EQ(open_hint_popups(w), 0);
}

}  // namespace
